/*
 * Link sets: arrays of pointers assembled by the linker from section link_set_<name>.
 * The linker provides __start_link_set_<name> and __stop_link_set_<name> on the host
 * and on the board alike.
 */
#ifndef _KERN_LINK_SET_H_
#define _KERN_LINK_SET_H_

#include "kern/cdefs.h"

#define __link_set_make_entry(set, sym)					\
	static void const *const __link_set_##set##_sym_##sym		\
	    __section("link_set_" #set) __used = (const void *)&sym

#define __link_set_add_text(set, sym)	__link_set_make_entry(set, sym)
#define __link_set_add_rodata(set, sym)	__link_set_make_entry(set, sym)
#define __link_set_add_data(set, sym)	__link_set_make_entry(set, sym)
#define __link_set_add_bss(set, sym)	__link_set_make_entry(set, sym)

/* Declares the bounds of a set; use at namespace scope (extern "C" symbols). */
#define __link_set_decl(set, ptype)					\
	extern "C" ptype *const __start_link_set_##set[] __attribute__((__weak__)); \
	extern "C" ptype *const __stop_link_set_##set[] __attribute__((__weak__))

#define __link_set_start(set)	(__start_link_set_##set)
#define __link_set_end(set)	(__stop_link_set_##set)
#define __link_set_count(set)	(__link_set_end(set) - __link_set_start(set))

#define __link_set_foreach(pvar, set)					\
	for (pvar = __link_set_start(set); pvar < __link_set_end(set); pvar++)

#endif
