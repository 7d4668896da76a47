/* Single instructions wrapped for the tests: 32-bit forms take and give words; 64-bit
 * forms build their operands from high/low words and hand back both halves. */
#ifndef SIMTEST_OPS_H
#define SIMTEST_OPS_H

#include "rt.h"

/* The destination starts out holding keep and is a read-write operand, so an instruction that
   traps without writing it returns keep. With insn "add", 0x7fffffff and 1 overflow: the exception
   is taken, the runtime resumes after the instruction, and keep comes back. volatile holds the
   instruction in place even where the caller drops the result. */
#define OP3(name, insn)                                                               \
	static inline uint32_t name(uint32_t a, uint32_t b, uint32_t keep)            \
	{                                                                             \
		uint32_t r = keep;                                                    \
		__asm__ volatile(insn " %0, %1, %2" : "+r"(r) : "r"(a), "r"(b));      \
		return r;                                                             \
	}
/* imm is turned into text, so it has to be a constant the assembler can read: -1 ends the
   instruction as ", -1". A macro name given directly is not expanded. */
#define OPI(name, insn, imm)                                                          \
	static inline uint32_t name(uint32_t a, uint32_t keep)                        \
	{                                                                             \
		uint32_t r = keep;                                                    \
		__asm__ volatile(insn " %0, %1, " #imm : "+r"(r) : "r"(a));           \
		return r;                                                             \
	}

/* Halves of one 64-bit register. A DOP3 instruction that traps without writing its destination
   gives hi 0 and lo 0x5a5a. */
struct pair { uint32_t hi, lo; };

/* dst is written before l is read, so the two must be different registers; the users list their
   scratch registers as clobbers for this. Shifting t left and back clears its upper half: a word
   such as 0x80000000 is held sign-extended, and its ones would otherwise spill into h's half. */
#define BUILD64(dst, h, l, t) \
	"dsll32 " dst ", " h ", 0\n\tdsll32 " t ", " l ", 0\n\tdsrl32 " t ", " t ", 0\n\tor " dst ", " dst ", " t "\n\t"

/* r = a OP b on 64-bit registers; `keep` is the result if the instruction traps. */
#define DOP3(name, insn)                                                              \
	static inline struct pair name(struct pair a, struct pair b)                 \
	{                                                                             \
		struct pair r;                                                        \
		__asm__ volatile(BUILD64("$8", "%2", "%3", "$9") BUILD64("$10", "%4", "%5", "$11") \
				 "li $12, 0x5a5a\n\t"                                 \
				 insn " $12, $8, $10\n\t"                             \
				 "dsra32 %0, $12, 0\n\tsll %1, $12, 0"                \
				 : "=&r"(r.hi), "=&r"(r.lo)                           \
				 : "r"(a.hi), "r"(a.lo), "r"(b.hi), "r"(b.lo)         \
				 : "$8", "$9", "$10", "$11", "$12");                  \
		return r;                                                             \
	}
/* HI and LO after a 64-bit multiply or divide. */
#define DMD(name, insn)                                                               \
	static inline void name(struct pair a, struct pair b, struct pair *hi, struct pair *lo) \
	{                                                                             \
		__asm__ volatile(BUILD64("$8", "%4", "%5", "$9") BUILD64("$10", "%6", "%7", "$11") \
				 insn "\n\t"                                          \
				 "mfhi $12\n\tmflo $13\n\t"                           \
				 "dsra32 %0, $12, 0\n\tsll %1, $12, 0\n\t"            \
				 "dsra32 %2, $13, 0\n\tsll %3, $13, 0"                \
				 : "=&r"(hi->hi), "=&r"(hi->lo), "=&r"(lo->hi), "=&r"(lo->lo) \
				 : "r"(a.hi), "r"(a.lo), "r"(b.hi), "r"(b.lo)         \
				 : "$8", "$9", "$10", "$11", "$12", "$13", "hi", "lo");\
	}

#endif
