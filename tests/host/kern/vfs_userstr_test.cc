// The written control texts of the synthetic file systems: vfs_getuserstr and vfs_findname.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kern/errno.h"
#include "kern/uio.h"
#include "kern/vnode.h"

using namespace vx;

namespace {

// uio points at iov and iov at text's bytes, all inside this object, so a copied or moved Written
// would still point into the old one.
struct Written {
	std::string text;
	struct iovec iov;
	struct uio uio;
	explicit Written(const std::string &t, off_t off = 0) : text(t)
	{
		iov = {text.data(), (uint32_t)text.size()};
		uio = {&iov, 1, off, (uint32_t)text.size(), UIO_SYSSPACE, UIO_WRITE, nullptr};
	}
};

TEST(VfsGetuserstr, Table)
{
	const struct {
		std::string in;
		off_t off;
		int room;
		int error;
		std::string out;
	} rows[] = {
		{"attach\n", 0, 8, 0, "attach"},	/* one newline dropped */
		{"run", 0, 8, 0, "run"},
		{"detach\n\n", 0, 8, 0, "detach\n"},	/* only one */
		{"12345678", 0, 8, 0, "12345678"},	/* exactly the room: terminated behind it */
		{"123456789", 0, 8, EMSGSIZE, ""},
		{"run", 3, 8, EINVAL, ""},
		{std::string("ki\0ll", 5), 0, 8, 0, "ki"},	/* ends at the first NUL */
		{"", 0, 8, 0, ""},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.in);
		Written w(r.in, r.off);
		// Eight bytes of room and the terminator take buf[0] to buf[8]; buf[9] is the guard that
		// must still hold 'Z'.
		char buf[9 + 1];
		std::memset(buf, 'Z', sizeof buf);
		// len goes in as the room and comes back as the length without the terminator.
		int len = r.room;
		ASSERT_EQ(vfs_getuserstr(&w.uio, buf, &len), r.error);
		if (r.error != 0)
			continue;
		EXPECT_EQ(std::string(buf, (size_t)len), r.out);
		EXPECT_EQ(buf[len], '\0');
		EXPECT_EQ(buf[r.room + 1], 'Z') << "written past length + 1";
		EXPECT_EQ(w.uio.uio_offset, 0) << "a second write needs no seek";
	}
}

TEST(VfsFindname, WholeNamesOnly)
{
	// The null name ends the table. No named entry has value 0, so the rows can use 0 for no
	// match.
	static const struct vfs_name_entry tab[] = {
		{"attach", 1}, {"detach", 2}, {"run", 3}, {nullptr, 0}};
	const struct {
		const char *buf;
		int value;	/* 0: none */
	} rows[] = {{"run", 3}, {"detach", 2}, {"ru", 0}, {"runx", 0}, {"", 0}, {"attach", 1}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.buf);
		// The length leaves out the NUL: "ru" is a prefix of "run" and "runx" an extension, and
		// neither may match.
		const struct vfs_name_entry *e = vfs_findname(tab, r.buf, (int)std::strlen(r.buf));
		EXPECT_EQ(e == nullptr ? 0 : e->vn_value, r.value);
	}
}

} // namespace
