// The file-cache windows on the board: the start-up as main runs it, and copies through
// windows over an anonymous object that fault through the windows' pager on the TLB,
// and a reread that takes no fault.
#include "ktest.h"
#include "fault_record.h"
#include "kern/param.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"

namespace {
uint8_t pattern(uint64_t off) { return (uint8_t)(off * 7 + (off >> 12)); }
}

void
ubc_board_windows(int *failures)
{
	ubc_init();
	KT_CHECK_EQ(ubc_winsize, 8192u);
	KT_CHECK_EQ(ubc_nqueues, 4);
	KT_CHECK_EQ(ubc_kva & 0x7fff, 0u);

	struct uvm_object *uobj = uao_create(4 * 8192, 0);
	KT_CHECK(uobj != nullptr);
	if (uobj == nullptr)
		return;
	/* Writes of 5000 bytes at a time: each window faults on its first touch. */
	int before = fault_calls_passed;
	for (uint64_t off = 100; off < 4 * 8192;) {
		vsize_t len = 5000;
		uint8_t *win = static_cast<uint8_t *>(ubc_alloc(uobj, off, &len, UBC_WR));
		for (vsize_t i = 0; i < len; i++)
			win[i] = pattern(off + i);
		ubc_release(win, 0);
		off += len;
	}
	int write_faults = fault_calls_passed - before;
	KT_CHECK(write_faults > 0);
	KT_CHECK(write_faults <= 8);

	/* A reread through the same windows: their translations were kept. */
	before = fault_calls_passed;
	int bad = 0;
	for (uint64_t off = 100; off < 4 * 8192;) {
		vsize_t len = 8192;
		const uint8_t *win = static_cast<const uint8_t *>(ubc_alloc(uobj, off, &len, UBC_RD));
		for (vsize_t i = 0; i < len; i++)
			if (win[i] != pattern(off + i))
				bad++;
		ubc_release(const_cast<uint8_t *>(win), 0);
		off += len;
	}
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(fault_calls_passed - before, 0);

	/* Dropped windows lose their translations: the next read faults again. */
	for (uint64_t off = 0; off < 4 * 8192; off += 8192) {
		vsize_t len = 1;
		ubc_release(ubc_alloc(uobj, off, &len, UBC_RD), UBC_DROPMAP);
	}
	before = fault_calls_passed;
	vsize_t len = 1;
	const uint8_t *win = static_cast<const uint8_t *>(ubc_alloc(uobj, 8192, &len, UBC_RD));
	KT_CHECK_EQ(win[0], pattern(8192));
	ubc_release(const_cast<uint8_t *>(win), UBC_DROPMAP);
	KT_CHECK_EQ(fault_calls_passed - before, 1);
	uobj->pgops->op_detach(uobj);
}
