// Event counters: attach order, dynamic attach clearing, listing and name limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/evcnt.h"
#include "kern/systm.h"

using namespace vx;

namespace vx {
__link_set_decl(evcnts, struct evcnt);
}

namespace {

struct evcnt static_a = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "testgrp", "sa");
struct evcnt static_b = EVCNT_INITIALIZER(EVCNT_TYPE_INTR, nullptr, "testgrp", "sb");
EVCNT_ATTACH_STATIC(static_a);
EVCNT_ATTACH_STATIC(static_b);

std::string g_out;
void pr(const char *fmt, ...)
{
	// A line longer than 511 characters would be cut here by vsnprintf. Output is appended to
	// g_out, so a test clears g_out before each listing it compares.
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	g_out += buf;
}

std::vector<evcnt *> listed()
{
	std::vector<evcnt *> v;
	for (evcnt *ev = tailq_first(&allevents); ev; ev = tailq_next(ev, &evcnt::ev_list))
		v.push_back(ev);
	return v;
}

TEST(Evcnt, AttachListAndDetach)
{
	vxhost::reset();
	evcnt_init();			// the link set's counters, the placeholder skipped
	auto v = listed();
	ASSERT_EQ(v.size(), 2u);
	std::vector<evcnt *> set;		// link-set order, without the placeholder
	// Matching by address keeps the expected order equal to whatever order the linker gave the
	// set, and drops the placeholder, which matches neither counter.
	for (evcnt *const *p = __link_set_start(evcnts); p < __link_set_end(evcnts); p++)
		if (*p == &static_a || *p == &static_b)
			set.push_back(*p);
	EXPECT_EQ(v, set);
	// Two counters plus the placeholder, which evcnt_init skips but the raw set still holds.
	EXPECT_EQ(__link_set_count(evcnts), 3);
	// Lengths leave out the terminating NUL: "testgrp" is 7 and "sa" is 2.
	EXPECT_EQ(static_a.ev_grouplen, 7);
	EXPECT_EQ(static_a.ev_namelen, 2);

	struct evcnt dyn;
	::memset(&dyn, 0xff, sizeof dyn);	// a stale count must not survive
	evcnt_attach_dynamic(&dyn, EVCNT_TYPE_INTR, &static_a, "pci", "intr0");
	EXPECT_EQ(dyn.ev_count, 0u);
	EXPECT_EQ(dyn.ev_parent, &static_a);
	v = listed();
	ASSERT_EQ(v.size(), 3u);
	EXPECT_EQ(v[2], &dyn);		// attach order

	static_b.ev_count = 5;
	// 2 to the 40th is 1099511627776, so a count cut to 32 bits would print as 0 below.
	dyn.ev_count = 1ull << 40;
	g_out.clear();
	// With 0 as first argument, counters still at zero are left out: sa is missing here and shows
	// up in the second listing, made with 1.
	event_print(0, pr);
	std::string b_line = "evcnt type 1: testgrp sb = 5\n";
	EXPECT_EQ(g_out, b_line + "evcnt type 1: pci intr0 = 1099511627776\n");
	g_out.clear();
	event_print(1, pr);
	EXPECT_NE(g_out.find("evcnt type 0: testgrp sa = 0\n"), std::string::npos);

	// The list links the counters themselves, so dyn must leave it before this stack frame ends.
	evcnt_detach(&dyn);
	EXPECT_EQ(listed().size(), 2u);
	evcnt_detach(&static_a);
	evcnt_detach(&static_b);
}

TEST(Evcnt, NameLengthLimits)
{
	vxhost::reset();
	std::string g255(255, 'g'), g256(256, 'g');
	struct evcnt ev;
	evcnt_attach_dynamic(&ev, 0, nullptr, g255.c_str(), "n");
	EXPECT_EQ(ev.ev_grouplen, 255);
	evcnt_detach(&ev);
	try {
		// 256 is one past the longest accepted length. The panic arrives as an exception, so
		// ADD_FAILURE runs if the call returns normally.
		evcnt_attach_dynamic(&ev, 0, nullptr, g256.c_str(), "n");
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_EQ(std::string(p.what()), "evcnt_attach_static: group length (" + g256 + ")");
	}
	try {
		evcnt_attach_dynamic(&ev, 0, nullptr, "g", g256.c_str());
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_EQ(std::string(p.what()), "evcnt_attach_static: name length (" + g256 + ")");
	}
	// A refused counter must not stay linked, or the list would point at a dead stack variable.
	EXPECT_TRUE(tailq_empty(&allevents));
}

} // namespace
