/*
 * Controls of the host stand-in, for unit tests: the console capture, observable panics,
 * the scripted sleep, user-space fault injection and the simulated Status register.
 * Include it after system and GoogleTest headers, like any kernel header.
 */
#ifndef _TESTS_HOST_MACHINE_HOST_H_
#define _TESTS_HOST_MACHINE_HOST_H_

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vxhost {

/* Thrown by the stand-in panic (and by the real one's cpu_reboot on the host). */
struct Panic : std::runtime_error {
	explicit Panic(const std::string &m) : std::runtime_error(m) {}
};

/* Everything written to the console since the last clear. */
std::string &console();
void console_clear();

/* Keys the console returns to polled reads, in order; -1 once exhausted. */
void console_input(const std::string &keys);
int console_getc();

/*
 * ltsleep: the script runs in place of sleeping and returns the sleep's result; it may
 * perform the wakeup-side work (a pool_put, a lock release) before returning. With no
 * script a sleep is a test fault and throws Panic.
 */
using SleepScript = std::function<int(const volatile void *chan, int pri, const char *wmesg, int timo)>;
void set_sleep_script(SleepScript s);
struct SleepRecord { const volatile void *chan; int pri; std::string wmesg; int timo; };
std::vector<SleepRecord> &sleeps();
std::vector<const volatile void *> &wakeups();

/* User addresses are host addresses; accesses touching [begin, end) fault. */
void set_user_fault(const void *begin, const void *end);
/* Whether [p, p + len) meets the range marked as faulting (for other user-copy forms). */
bool user_fault_marked(const void *p, size_t len);
void clear_user_fault();

/*
 * User memory below 4 GB, for buffers an argument block names by a 32-bit address:
 * zeroed, kept to the end of the test program. uaddr gives the 32-bit address.
 */
void *user_low(size_t n);
template <class T> T *user_new() { return static_cast<T *>(user_low(sizeof(T))); }
uint32_t uaddr(const void *p);

/* suser() answers 0 while set, EPERM otherwise (initially set). */
void set_superuser(bool on);

/*
 * rnd_extract_data (the entropy pool's consumer side): the script answers each request
 * (buffer, length, mode 0 any quality or 1 good) with the number of bytes it produced.
 * Without a script every request is filled in full with bytes of a running counter.
 */
using RndScript = std::function<uint32_t(void *buf, uint32_t len, uint32_t mode)>;
void set_rnd_script(RndScript s);
struct RndRequest { uint32_t len; uint32_t mode; };
std::vector<RndRequest> &rnd_requests();

/* The simulated CP0 registers behind the spl routines and the timer accessors. */
uint32_t &status();
uint32_t &cause();
uint32_t &count();
uint32_t &compare();

/*
 * An interrupt of level ipl (IPL_*): fn runs once, at that level, the first time a
 * change of Status opens a line of that level after all of them were masked (a level
 * lowered below ipl). Writing status() directly takes no interrupt.
 */
void set_interrupt_at_unmask(int ipl, std::function<void()> fn);

/* Reset every control above to its initial state. */
void reset();

} // namespace vxhost

#endif
