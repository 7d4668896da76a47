// A volume from the medium on the RAM test disk: mounted through cd9660_mount with the
// flags byte 0 of the system area gives (unused by the volume), then every directory
// walked, every node's attributes asked, links read and files read. Whatever the bytes
// claim, the walk must end, every name must fit 255 bytes, no request may reach before
// the disk, and the world's own checks (record lengths, cookies, terminators) must hold.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

#include "fs/iso9660/iso_world.h"
#include "machine/host.h"
#include "uvm/host_fault_hook.h"

#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/vnode_if.h"
#include "common/ramdisk.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_pmap.h"

using namespace vx;

const char *const isoworld::g_image_dir = ".";

namespace {

/* Bounds of one run, so a volume of many or looping directories still ends. */
constexpr int kMaxDirs = 64;
constexpr int kMaxNodes = 1500;
constexpr size_t kMaxRead = 256 * 1024;

/*
 * A file may claim blocks past the end of the disk: its window's page-in fails, and on
 * the board the copy out of the window answers EFAULT. The world's own fault handler
 * knows no failed page-in, so here a copy sets a recovery point and a window fault that
 * cannot be served returns to it; any other fault is a crash.
 */
sigjmp_buf g_copy_jmp;
volatile bool g_in_copy;

void
on_fault(void *addr)
{
	vaddr_t va = reinterpret_cast<vaddr_t>(addr);
	bool window = va >= ubc_kva && va < ubc_kva + ((vaddr_t)ubc_nwins << ubc_winshift);
	if (window && uvm_fault(kernel_map, trunc_page(va), 0, VM_PROT_READ) == 0)
		return;
	if (window && g_in_copy)
		siglongjmp(g_copy_jmp, 1);
	fprintf(stderr, "iso9660_mount_fuzz: fault at %#lx\n", (unsigned long)va);
	abort();
}

class FuzzWorld : public isoworld::IsoWorld {
public:
	void TestBody() override {}
	void up()
	{
		SetUp();
		hostfault::remove();
		hostfault::install(on_fault);
	}
	void down() { TearDown(); }
};

void
require(bool ok, const char *what)
{
	if (!ok || ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
		fprintf(stderr, "iso9660_mount_fuzz: %s\n", what);
		abort();
	}
}

void
check_requests()
{
	int n = 0;
	const struct ramdisk_request *log = ramdisk_log(&n);
	for (int i = 0; i < n && i < RAMDISK_LOG_MAX; i++)
		require(log[i].rq_blkno >= 0 && log[i].rq_bcount >= 0, "a request before the disk");
	ramdisk_log_clear();
}

void
run(FuzzWorld &w, const uint8_t *data, size_t size)
{
	w.put_image(std::vector<uint8_t>(data, data + size));
	ramdisk_log_clear();
	struct mount *mp;
	if (w.mount(data[0] & 0x3f, &mp) != 0) {
		check_requests();
		return;
	}
	std::deque<struct vnode *> dirs;
	std::set<struct vnode *> seen;
	struct vnode *rvp = w.root(mp);
	require(rvp != nullptr, "no root after a mount");
	dirs.push_back(rvp);
	seen.insert(rvp);
	int nodes = 0, ndirs = 0;
	while (!dirs.empty() && ndirs < kMaxDirs && nodes < kMaxNodes) {
		struct vnode *dvp = dirs.front();
		dirs.pop_front();
		ndirs++;
		for (size_t step : {(size_t)0, (size_t)600}) {
			std::vector<isoworld::Dirent> ents;
			int error = w.readdir_all(dvp, step, ents);
			require(error != ELOOP, "a listing that never ends");
			for (auto &e : ents)
				require(e.name.size() <= 255, "a name longer than 255 bytes");
			if (step != 0)
				continue;
			for (auto &e : ents) {
				if (e.name == "." || e.name == ".." || nodes >= kMaxNodes)
					continue;
				struct vnode *vp;
				if (w.lookup(dvp, e.name, &vp) != 0)
					continue;
				nodes++;
				struct vattr va = w.getattr(vp);
				std::string out;
				if (va.va_type == VLNK) {
					(void)w.readlink(vp, out);
					require(out.size() <= 1024, "a link text past its buffer");
				} else if (va.va_type == VREG) {
					size_t len = va.va_size < kMaxRead ? (size_t)va.va_size : kMaxRead;
					(void)w.read_all(vp, out, 0, len);
					require(out.size() <= len, "a read past its request");
				} else if (va.va_type == VDIR && seen.insert(vp).second) {
					dirs.push_back(vp);
				}
			}
		}
		check_requests();
	}
	(void)w.unmount(mp, MNT_FORCE);
	check_requests();
}

} // namespace

int
vx::kcopy(const void *src, void *dst, size_t len)
{
	if (sigsetjmp(g_copy_jmp, 1) != 0) {
		g_in_copy = false;
		return EFAULT;
	}
	g_in_copy = true;
	::memmove(dst, src, len);
	g_in_copy = false;
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0 || size > (1u << 20))
		return 0;
	FuzzWorld w;
	w.up();
	try {
		run(w, data, size);
	} catch (const vxhost::Panic &p) {
		fprintf(stderr, "iso9660_mount_fuzz: panic: %s\n", p.what());
		abort();
	}
	w.down();
	require(true, "a check of the world failed");
	return 0;
}
