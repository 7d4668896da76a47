// DVD authentication and structure requests: the commands sent and the records filled,
// against hand-assembled drive replies and golden record bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/scsipi/scsipi_fixture.h"
#include "dev/scsipi/dvdio.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/errno.h"

extern int vxtest_malloc_fail;

using namespace vx;
using scsifake::Adapter;
using scsifake::Reply;
using Bytes = std::vector<uint8_t>;

namespace {

Reply
data(Bytes d)
{
	Reply r;
	r.data = std::move(d);
	return r;
}

Bytes
bytes(const void *p, size_t n)
{
	const auto *b = static_cast<const uint8_t *>(p);
	return Bytes(b, b + n);
}

class Dvd : public ::testing::Test {
protected:
	void SetUp() override
	{
		scsifake::reset();
		p = a.add_periph(0, 0);
	}
	Adapter a;
	scsipi_periph *p = nullptr;
};

struct AuthRow {
	const char *what;
	Bytes in;		/* the record's first 13 bytes as the user fills them */
	Bytes reply;		/* REPORT KEY data, empty for SEND KEY */
	Bytes cdb;		/* the 12-byte command expected */
	uint32_t control;	/* its data direction */
	Bytes sent;		/* SEND KEY data expected */
	Bytes out;		/* the record's first 13 bytes afterwards */
};

TEST_F(Dvd, AuthenticationRequests)
{
	const uint32_t IN = XS_CTL_DATA_IN | XS_CTL_DATA_ONSTACK;
	const uint32_t OUT = XS_CTL_DATA_OUT | XS_CTL_DATA_ONSTACK;
	const AuthRow rows[] = {
	    {"grant", {0, 0}, {0, 6, 0, 0, 0, 0, 0, 0x80},
		{0xa4, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x00, 0}, IN, {}, {0, 2}},
	    {"host challenge", {1, 1, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}, {},
		{0xa3, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0x41, 0}, OUT,
		{0, 14, 0, 0, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0, 0},
		{2, 1, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}},
	    {"key 1", {2, 3}, {0, 10, 0, 0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xee, 0xee, 0xee},
		{0xa4, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0xc2, 0}, IN, {},
		{2, 3, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0}},
	    {"drive challenge", {3, 2},
		{0, 14, 0, 0, 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xee, 0xee},
		{0xa4, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0x81, 0}, IN, {},
		{3, 2, 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0}},
	    {"key 2", {4, 1, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5}, {},
		{0xa3, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0x43, 0}, OUT,
		{0, 10, 0, 0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0, 0, 0}, {5, 1, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5}},
	    /* block 0x12345678 in host order at bytes 8-11; CPM 1, CP_SEC 0, CGMS 2 */
	    {"title key", {7, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xff},
		{0, 10, 0, 0, 0xa0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xee, 0xee},
		{0xa4, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 12, 0x04, 0}, IN, {},
		{7, 0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0, 0x78, 0x56, 0x34, 0x12, 0x09}},
	    {"success flag", {8, 2}, {0, 6, 0, 0, 0, 0, 0, 0x01},
		{0xa4, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x85, 0}, IN, {}, {8, 6}},
	    {"success flag clear", {8, 0x06}, {0, 6, 0, 0, 0, 0, 0, 0xfe},
		{0xa4, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x85, 0}, IN, {}, {8, 2}},
	    {"invalidate", {9, 3}, {}, {0xa4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0}, IN, {}, {9, 3}},
	    /* 10 011 101: type code 2, vendor resets 3, user resets 5 */
	    {"region state", {10, 0}, {0, 6, 0, 0, 0x9d, 0xfe, 0x01, 0},
		{0xa4, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x08, 0}, IN, {}, {0xae, 0xfe, 0x01}},
	    {"set region", {11, 0xfc}, {}, {0xa3, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x06, 0}, OUT,
		{0, 6, 0, 0, 0xfc, 0, 0, 0}, {11, 0xfc}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		a.seen.clear();
		dvd_authinfo ai;
		std::memset(&ai, 0, sizeof(ai));
		std::memcpy(&ai, row.in.data(), row.in.size());
		if (!row.reply.empty())
			a.reply(row.cdb[0], data(row.reply));
		ASSERT_EQ(dvd_auth(p, &ai), 0);
		ASSERT_EQ(a.seen.size(), 1u);
		EXPECT_EQ(a.seen[0].cdb, row.cdb);
		EXPECT_EQ(a.seen[0].control & (XS_CTL_DATA_IN | XS_CTL_DATA_OUT | XS_CTL_DATA_ONSTACK),
		    row.control);
		EXPECT_EQ(a.seen[0].datalen, (int)(row.cdb[8] << 8 | row.cdb[9]));
		if (!row.sent.empty()) {
			EXPECT_EQ(a.seen[0].out, row.sent);
		}
		Bytes want = row.out;
		want.resize(16, 0);
		for (size_t i = row.out.size(); i < 16; i++)
			want[i] = i < row.in.size() ? row.in[i] : 0;
		EXPECT_EQ(bytes(&ai, 16), want);
	}
}

TEST_F(Dvd, AuthenticationFailuresAndUnknownTypes)
{
	/* A refused key 2 marks the record as failed and reports the drive's error. */
	dvd_authinfo ai{};
	ai.type = DVD_HOST_SEND_KEY2;
	/* ILLEGAL REQUEST, key exchange failure: no retry, EINVAL */
	Reply refused;
	refused.error = XS_SENSE;
	refused.sense = scsifake::sense(SKEY_ILLEGAL_REQUEST, 0x6f, 0x00);
	a.reply(0xa3, refused);
	EXPECT_EQ(dvd_auth(p, &ai), EINVAL);
	EXPECT_EQ(ai.type, DVD_AUTH_FAILURE);

	/* A refused challenge leaves the type as it was; a failed report changes nothing. */
	ai = {};
	ai.type = DVD_HOST_SEND_CHALLENGE;
	a.reply(0xa3, refused);
	EXPECT_EQ(dvd_auth(p, &ai), EINVAL);
	EXPECT_EQ(ai.type, DVD_HOST_SEND_CHALLENGE);
	ai = {};
	ai.type = DVD_LU_SEND_RPC_STATE;
	a.reply(0xa4, refused);
	EXPECT_EQ(dvd_auth(p, &ai), EINVAL);
	EXPECT_EQ(ai.type, DVD_LU_SEND_RPC_STATE);

	a.seen.clear();
	for (uint8_t t : {5, 6, 12, 255}) {
		ai = {};
		ai.type = t;
		EXPECT_EQ(dvd_auth(p, &ai), ENOTTY) << int(t);
	}
	EXPECT_TRUE(a.seen.empty());
}

Bytes
structure_cdb(uint8_t layer, uint8_t format, int len, uint8_t agid_bits)
{
	return {0xad, 0, 0, 0, 0, 0, layer, format, (uint8_t)(len >> 8), (uint8_t)len, agid_bits, 0};
}

TEST_F(Dvd, PhysicalFormat)
{
	Bytes d(84, 0);
	d[1] = 82;
	const Bytes layer0 = {0x01, 0x02, 0xff, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56,
	    0x00, 0xff, 0xff, 0xff, 0x80, 0, 0, 0};
	const Bytes layer1 = {0x11, 0x22, 0x73, 0x44, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
	    0x09, 0x0a, 0x0b, 0x0c, 0x7f, 0, 0, 0};
	std::copy(layer0.begin(), layer0.end(), d.begin() + 4);
	std::copy(layer1.begin(), layer1.end(), d.begin() + 24);
	a.reply(0xad, data(d));
	dvd_struct s;
	std::memset(&s, 0xcc, sizeof(s));
	s.type = DVD_STRUCT_PHYSICAL;
	s.layer_num = 1;
	ASSERT_EQ(dvd_read_struct(p, &s), 0);
	ASSERT_EQ(a.seen.size(), 1u);
	EXPECT_EQ(a.seen[0].cdb, structure_cdb(1, 0, 84, 0));
	EXPECT_EQ(a.seen[0].control & (XS_CTL_DATA_IN | XS_CTL_DATA_ONSTACK),
	    XS_CTL_DATA_IN | XS_CTL_DATA_ONSTACK);
	/* book bytes with the top bit of byte 2 cleared, the BCA flag, three sectors */
	const Bytes want0 = {0x01, 0x02, 0x7f, 0x04, 1, 0, 0, 0, 0x00, 0x00, 0x03, 0x00,
	    0x56, 0x34, 0x12, 0x00, 0xff, 0xff, 0xff, 0x00};
	const Bytes want1 = {0x11, 0x22, 0x73, 0x44, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01,
	    0x08, 0x07, 0x06, 0x05, 0x0c, 0x0b, 0x0a, 0x09};
	const uint8_t *r = reinterpret_cast<const uint8_t *>(&s);
	EXPECT_EQ(bytes(r + 4, 20), want0);
	EXPECT_EQ(bytes(r + 24, 20), want1);
	EXPECT_EQ(bytes(r + 44, 40), Bytes(40, 0)) << "the empty layers are filled too";
	EXPECT_EQ(r[84], 0xcc) << "nothing beyond the four layers";
	EXPECT_EQ(r[1], 1);
}

TEST_F(Dvd, CopyrightAndDiscKey)
{
	a.reply(0xad, data({0, 6, 0, 0, 0x01, 0xfe, 0, 0}));
	dvd_struct s{};
	s.type = DVD_STRUCT_COPYRIGHT;
	s.layer_num = 0;
	ASSERT_EQ(dvd_read_struct(p, &s), 0);
	EXPECT_EQ(a.seen.back().cdb, structure_cdb(0, 1, 8, 0));
	EXPECT_EQ(bytes(&s, 4), (Bytes{1, 0, 0x01, 0xfe}));

	Bytes key(2052);
	for (size_t i = 0; i < key.size(); i++)
		key[i] = (uint8_t)(i * 7 + 3);
	a.reply(0xad, data(key));
	s = {};
	s.type = DVD_STRUCT_DISCKEY;
	s.layer_num = 2;	/* the AGID */
	ASSERT_EQ(dvd_read_struct(p, &s), 0);
	EXPECT_EQ(a.seen.back().cdb, structure_cdb(0, 2, 2052, 0x80));
	const uint8_t *r = reinterpret_cast<const uint8_t *>(&s);
	EXPECT_EQ(bytes(r + 4, 2048), Bytes(key.begin() + 4, key.end()));
	EXPECT_EQ(bytes(r + 2052, 4), Bytes(4, 0));

	/* No buffer for the key: EIO before anything is sent. */
	a.seen.clear();
	vxtest_malloc_fail = 1;
	EXPECT_EQ(dvd_read_struct(p, &s), EIO);
	vxtest_malloc_fail = 0;
	EXPECT_TRUE(a.seen.empty());
}

struct LengthRow {
	uint8_t type;
	int reply_len;		/* the drive's length field */
	int error;
};

TEST_F(Dvd, ReportedLengths)
{
	const LengthRow rows[] = {
	    {DVD_STRUCT_BCA, 11, EIO}, {DVD_STRUCT_BCA, 12, 0}, {DVD_STRUCT_BCA, 188, 0},
	    {DVD_STRUCT_BCA, 189, EIO}, {DVD_STRUCT_BCA, 200, EIO}, {DVD_STRUCT_BCA, 0xffff, EIO},
	    {DVD_STRUCT_MANUFACT, 0, 0}, {DVD_STRUCT_MANUFACT, 100, 0},
	    {DVD_STRUCT_MANUFACT, 2048, 0}, {DVD_STRUCT_MANUFACT, 2049, EIO},
	    {DVD_STRUCT_MANUFACT, 0xffff, EIO},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(testing::Message() << int(row.type) << " length " << row.reply_len);
		int alloc = row.type == DVD_STRUCT_BCA ? 192 : 2052;
		Bytes d((size_t)alloc);
		d[0] = (uint8_t)(row.reply_len >> 8);
		d[1] = (uint8_t)row.reply_len;
		for (int i = 4; i < alloc; i++)
			d[(size_t)i] = (uint8_t)(i ^ 0x5a);
		a.reply(0xad, data(d));
		a.seen.clear();
		dvd_struct s;
		std::memset(&s, 0xcc, sizeof(s));
		s.type = row.type;
		s.layer_num = 3;
		EXPECT_EQ(dvd_read_struct(p, &s), row.error);
		ASSERT_EQ(a.seen.size(), 1u);
		EXPECT_EQ(a.seen[0].cdb,
		    structure_cdb(row.type == DVD_STRUCT_BCA ? 0 : 3, row.type, alloc, 0));
		const uint8_t *r = reinterpret_cast<const uint8_t *>(&s);
		if (row.error) {
			EXPECT_EQ(bytes(r + 4, 8), Bytes(8, 0xcc)) << "a refused reply copies nothing";
			continue;
		}
		int32_t len;
		std::memcpy(&len, r + 4, 4);
		EXPECT_EQ(len, row.reply_len);
		EXPECT_EQ(bytes(r + 8, (size_t)row.reply_len), Bytes(d.begin() + 4, d.begin() + 4 + row.reply_len));
		if (8 + row.reply_len < (int)sizeof(s)) {
			EXPECT_EQ(r[8 + row.reply_len], 0xcc);
		}
	}
}

TEST_F(Dvd, UnknownStructure)
{
	for (uint8_t t : {5, 0x30, 0xff}) {
		dvd_struct s{};
		s.type = t;
		EXPECT_EQ(dvd_read_struct(p, &s), EINVAL);
	}
	EXPECT_TRUE(a.seen.empty());
}

} // namespace
