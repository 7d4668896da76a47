/* Runtime of the simulator's bare-metal test programs: console output over the UART,
 * checks, exception capture and CP0 access. */
#ifndef SIMTEST_RT_H
#define SIMTEST_RT_H

#include <stdint.h>

#define KSEG0(pa) ((uint32_t)(pa) | 0x80000000u)
#define KSEG1(pa) ((uint32_t)(pa) | 0xa0000000u)

void putch(int c);
void puts_(const char *s);
void puthex(uint32_t v);
void putdec(uint32_t v);

/* Checks: a failed one reports itself and counts; the program fails if any did. */
extern int check_failures;
void check_fail(const char *file, int line, const char *what, uint32_t a, uint32_t b);
#define CHECK(c) do { if (!(c)) check_fail(__FILE__, __LINE__, #c, 0, 0); } while (0)
#define CHECK_EQ(a, b) do { uint32_t a_ = (uint32_t)(a), b_ = (uint32_t)(b); \
	if (a_ != b_) check_fail(__FILE__, __LINE__, #a " == " #b, a_, b_); } while (0)
#define CHECK_EQ64(a, b) do { uint64_t a_ = (uint64_t)(a), b_ = (uint64_t)(b); \
	if (a_ != b_) { check_fail(__FILE__, __LINE__, #a " == " #b " (high words)", \
	    (uint32_t)(a_ >> 32), (uint32_t)(b_ >> 32)); \
	  check_fail(__FILE__, __LINE__, #a " == " #b " (low words)", (uint32_t)a_, (uint32_t)b_); } } while (0)

/* Ends the run: returning to the monitor (pass) or taking an exception with the
 * monitor's vectors in place (fail). */
void pass(void) __attribute__((noreturn));
void fail(const char *why) __attribute__((noreturn));

/* Exceptions. install_vectors() puts jumps to the runtime's handler at the refill and
 * general vectors and clears BEV. Each exception is recorded in exc_last; the handler
 * then calls exc_hook when set (it may change the frame, e.g. its epc, and return 1), or
 * resumes after the faulting instruction (after the branch and its delay slot for a
 * fault in a delay slot). */
struct exc_frame {
	uint32_t r[32];
	uint32_t hi, lo, status, cause, epc, badvaddr, vector, entryhi, context;
};
struct exc_record {
	uint32_t count, cause, epc, badvaddr, status, vector, entryhi, context;
};
extern volatile struct exc_record exc_last;
extern int (*exc_hook)(struct exc_frame *f);
void install_vectors(void);
void exc_clear(void);
#define EXC_CODE(cause) (((cause) >> 2) & 31)
#define CAUSE_BD 0x80000000u

#define MFC0(reg) MFC0_(reg)
#define MTC0(reg, v) MTC0_(reg, v)
#define MFC0_(reg) ({ uint32_t v_; __asm__ volatile("mfc0 %0, $" #reg : "=r"(v_)); v_; })
#define MTC0_(reg, v) __asm__ volatile("mtc0 %0, $" #reg "\n\tnop\n\tnop\n\tnop" :: "r"((uint32_t)(v)) : "memory")

#endif
