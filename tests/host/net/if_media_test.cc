// Media tables: matching, the default, the user's set and get requests and every row of
// the line-speed table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "net_world.h"
#include "kern/errno.h"
#include "net/if.h"
#include "net/if_media.h"

using namespace vx;

namespace {

// Records and settings of the two callbacks: change returns g_change_error, so a test can make the
// driver fail. SetUp clears them.
int g_changes, g_change_error, g_status_calls;
int change(struct ifnet *) { g_changes++; return g_change_error; }
void status(struct ifnet *, struct if_media_request *imr)
{
	g_status_calls++;
	// Values that no entry of the fixture's table holds, so a test can tell that they came from
	// the driver.
	imr->imr_active = 0x26;
	imr->imr_status = 3;
}

// A table of three entries whose data values 0, 1 and 2 tell them apart. The second and third
// words differ in bit 0x100000 alone, which lets the matching test make both fit.
class MediaTest : public ::testing::Test {
protected:
	struct ifmedia ifm{};
	struct ifnet ifp{};
	void SetUp() override
	{
		netw::start();
		g_changes = g_change_error = g_status_calls = 0;
		ifmedia_init(&ifm, 0, change, status);
		ifmedia_add(&ifm, 0x20, 0, nullptr);
		ifmedia_add(&ifm, 0x23, 1, nullptr);
		ifmedia_add(&ifm, 0x100023, 2, nullptr);
	}
	// The entries are allocated by ifmedia_add and have to be given back here.
	void TearDown() override { ifmedia_delete_instance(&ifm, IFM_INST_ANY); }
	int set(int word)
	{
		struct if_request ifr{};
		ifr.ifr_u.ifru_value = word;
		return ifmedia_ioctl(&ifp, &ifr, &ifm, SIOCSIFMEDIA);
	}
};

TEST_F(MediaTest, SettingSelectsTheMatchingEntry)
{
	EXPECT_EQ(set(0x100023), 0);
	EXPECT_EQ(ifm.im_current->ime_data, 2);
	EXPECT_EQ(ifm.im_selected_word, 0x100023);
	EXPECT_EQ(g_changes, 1);
	// No entry matches, so the driver is not called and the earlier selection stands.
	EXPECT_EQ(set(0x26), EINVAL);
	EXPECT_EQ(ifm.im_current->ime_data, 2);
	/* The same manual word again calls nothing; auto again calls the driver again. */
	EXPECT_EQ(set(0x100023), 0);
	EXPECT_EQ(g_changes, 1);
	EXPECT_EQ(set(0x20), 0);
	EXPECT_EQ(set(0x20), 0);
	// One call from the first selection and two from setting 0x20 twice.
	EXPECT_EQ(g_changes, 3);
	/* A failing driver restores the selection. */
	g_change_error = EIO;
	// The new entry is in place while the driver is asked, so on failure both the current entry
	// and the selected word have to go back.
	EXPECT_EQ(set(0x23), EIO);
	EXPECT_EQ(ifm.im_current->ime_word, 0x20);
	EXPECT_EQ(ifm.im_selected_word, 0x20);
	// Null checks for each argument in turn; &ifm merely fills the places that must not be null.
	EXPECT_EQ(ifmedia_ioctl(nullptr, &ifm, &ifm, SIOCSIFMEDIA), EINVAL);
	EXPECT_EQ(ifmedia_ioctl(&ifp, nullptr, &ifm, SIOCSIFMEDIA), EINVAL);
	EXPECT_EQ(ifmedia_ioctl(&ifp, &ifm, nullptr, SIOCSIFMEDIA), EINVAL);
	EXPECT_EQ(ifmedia_ioctl(&ifp, &ifm, &ifm, SIOCSIFFLAGS), EINVAL);
}

TEST_F(MediaTest, DefaultsAndMatching)
{
	ifmedia_set(&ifm, 0x23);
	EXPECT_EQ(ifm.im_current->ime_word, 0x23);
	// ifmedia_set chooses the current entry for the driver and leaves the user's selected word at
	// 0.
	EXPECT_EQ(ifm.im_selected_word, 0);
	EXPECT_EQ(vxhost::console(), "");
	ifmedia_set(&ifm, 0x30);
	EXPECT_EQ(vxhost::console(), "ifmedia_set: no match for 0x30/0xffffffff\n");
	// With no match for 0x30 the current entry becomes one with the word 0x22, so im_current is
	// not left null.
	EXPECT_EQ(ifm.im_current->ime_word, 0x22);
	/* With a don't-care mask two entries match: the first wins, with the message. */
	vxhost::console_clear();
	// The third argument lists the bits to ignore: the comparison uses 0xffefffff, under which
	// 0x23 and 0x100023 are equal.
	EXPECT_EQ(ifmedia_match(&ifm, 0x23, 0x100000)->ime_data, 1);
	EXPECT_EQ(vxhost::console(),
	    "ifmedia_match: multiple match for 0x23/0xffefffff, selected instance 0\n");
}

// The count goes in as the room in the list and comes back as the number of entries, so a caller
// asks with 0 first and then again with a list of that size.
TEST_F(MediaTest, GetReportsAndCopiesTheWords)
{
	ifmedia_set(&ifm, 0x20);
	auto *imr = vxhost::user_new<struct if_media_request>();
	imr->imr_count = 0;
	EXPECT_EQ(ifmedia_ioctl(&ifp, imr, &ifm, SIOCGIFMEDIA), 0);
	EXPECT_EQ(imr->imr_count, 3);
	EXPECT_EQ(imr->imr_current, 0x20);
	EXPECT_EQ(imr->imr_active, 0x26);
	EXPECT_EQ(imr->imr_status, 3);
	auto *words = static_cast<int *>(vxhost::user_low(16));
	// A mark behind the two words asked for, to show that copying respects the count.
	words[2] = 77;
	imr->imr_list = vxhost::uaddr(words);
	imr->imr_count = 2;
	// Two of three words are copied, the count comes back as 3, and E2BIG tells the caller that
	// the list is cut.
	EXPECT_EQ(ifmedia_ioctl(&ifp, imr, &ifm, SIOCGIFMEDIA), E2BIG);
	EXPECT_EQ(words[0], 0x20);
	EXPECT_EQ(words[1], 0x23);
	EXPECT_EQ(words[2], 77);
	EXPECT_EQ(imr->imr_count, 3);
	imr->imr_count = 4;
	// More room than entries is no error; three words are written.
	EXPECT_EQ(ifmedia_ioctl(&ifp, imr, &ifm, SIOCGIFMEDIA), 0);
	EXPECT_EQ(words[2], 0x100023);
	imr->imr_count = -1;
	EXPECT_EQ(ifmedia_ioctl(&ifp, imr, &ifm, SIOCGIFMEDIA), EINVAL);
	/* No current entry: none (2). */
	struct ifmedia empty{};
	ifmedia_init(&empty, 0, change, status);
	imr->imr_count = 0;
	EXPECT_EQ(ifmedia_ioctl(&ifp, imr, &empty, SIOCGIFMEDIA), 0);
	EXPECT_EQ(imr->imr_current, 2);
	EXPECT_EQ(imr->imr_count, 0);
}

TEST_F(MediaTest, DeletingAnInstance)
{
	// The top four bits of a word are its instance: 0x10000026 and 0x10000020 belong to instance
	// 1, 0x20000026 to 2 and the fixture's own entries to 0.
	ifmedia_add(&ifm, 0x10000026, 0, nullptr);
	ifmedia_add(&ifm, 0x20000026, 0, nullptr);
	ifmedia_add(&ifm, 0x10000020, 0, nullptr);
	ifmedia_delete_instance(&ifm, 1);
	std::vector<int> left;
	for (struct ifmedia_entry *e = tailq_first(&ifm.im_entries); e != nullptr;
	    e = tailq_next(e, &ifmedia_entry::ime_link))
		left.push_back(e->ime_word);
	// The survivors keep the order in which they were added.
	EXPECT_EQ(left, (std::vector<int>{0x20, 0x23, 0x100023, 0x20000026}));
	ifmedia_delete_instance(&ifm, IFM_INST_ANY);
	EXPECT_TRUE(tailq_empty(&ifm.im_entries));
	EXPECT_EQ(mbw::malloc_live(M_IFMEDIA), 0);
}

// Looks up every subtype from 0 to 31 for four types. Subtypes without a row must give 0, so an
// extra entry in the driver's table is noticed as well as a wrong one.
TEST(MediaBaudrate, EveryRow)
{
	struct {
		int type;
		std::vector<std::pair<int, uint64_t>> rows;
	} table[] = {
		{0x20, {{3, 10000000}, {4, 10000000}, {5, 10000000}, {6, 100000000}, {7, 100000000},
		    {8, 100000000}, {9, 100000000}, {10, 100000000}, {11, 1000000000},
		    {12, 10000000}, {13, 10000000}, {14, 1000000000}, {15, 1000000000},
		    {16, 1000000000}, {17, 1000000}, {18, 10000000000ull}}},
		{0x40, {{3, 4000000}, {4, 16000000}, {5, 4000000}, {6, 16000000}}},
		{0x60, {{3, 100000000}, {4, 100000000}, {5, 100000000}}},
		{0x80, {{3, 1000000}, {4, 2000000}, {5, 2000000}, {6, 5500000}, {7, 11000000},
		    {8, 1000000}, {9, 22000000}, {10, 6000000}, {11, 9000000}, {12, 12000000},
		    {13, 18000000}, {14, 24000000}, {15, 36000000}, {16, 48000000},
		    {17, 54000000}, {18, 72000000}}},
	};
	for (auto &t : table) {
		for (int sub = 0; sub < 32; sub++) {
			uint64_t want = 0;
			for (auto &r : t.rows)
				if (r.first == sub)
					want = r.second;
			EXPECT_EQ(ifmedia_baudrate(t.type | sub), want) << std::hex << (t.type | sub);
		}
	}
	EXPECT_EQ(ifmedia_baudrate(0x26), 100000000u);
	// 0x30 is type 0x20 with subtype 16; the option bit 0x100000 does not change the speed.
	EXPECT_EQ(ifmedia_baudrate(0x30 | 0x100000), 1000000000u);
	EXPECT_EQ(ifmedia_baudrate(0x22), 0u);
	EXPECT_EQ(ifmedia_baudrate(0x10000026), 100000000u);	/* the instance is ignored */
	// Subtype 3 has a speed under each of the four types above, but type 0xa0 has no table.
	EXPECT_EQ(ifmedia_baudrate(0xa3), 0u);
}

} // namespace
