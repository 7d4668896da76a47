/*
 * The host stand-in of physical memory seen through KSEG0 and KSEG1: one memfd mapped
 * at host addresses 0x80000000 and 0xa0000000, so the kernel's KSEG0/KSEG1 arithmetic
 * lands in it; page records and a page allocator over its frames (uvm_pagealloc_strat,
 * uvm_pagefree, PHYS_TO_VM_PAGE, uvm_wait), the page routines, and the pmap of a process.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_PHYSMEM_H_
#define _TESTS_HOST_MACHINE_STANDIN_PHYSMEM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vx {
struct pmap;
struct proc;
struct vm_page;
}

namespace vxhost {

constexpr size_t physmem_bytes = 16u << 20;

/*
 * Zero physical memory and register the segments [first, end) frames each (at most two)
 * in vm_physmem with page records for every frame; physmem = their page count. No page
 * is free until physmem_free_avail, which frees what the segments still have available
 * (what boot-time stealing left), lowest frame first.
 */
struct Seg { uint32_t first, end; };
void physmem_boot(const std::vector<Seg> &segs);
void physmem_free_avail();

/* Host pointer of a physical address (through KSEG0). */
unsigned char *phys(uint64_t pa);

/* Allocations that may still succeed (-1: unlimited) and the pages handed out now. */
void set_page_limit(long n);
size_t pages_out();

/* uvm_wait runs the script (which may free pages or raise the limit); none: a panic. */
void set_uvm_wait_script(std::function<void(const char *)> s);
std::vector<std::string> &uvm_waits();

/* proc_pmap's answers. */
void set_proc_pmap(vx::proc *p, vx::pmap *pm);

} // namespace vxhost

#endif
