// The generator's output from its first use on, against a textbook ARC4 model fed the
// same scripted keys: the key repeated over the permutation, 1024 bytes dropped after
// each re-key, bytes in order with the first in the low byte of arc4random's result,
// and a refused re-key that leaves the keystream untouched. Its own binary: the first
// use of the generator in a process is part of what is tested.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "kern/kernel.h"
#include "lib/kernel-support/libkern.h"

using namespace vx;

namespace {

struct Arc4Model {
	uint8_t s[256], i = 0, j = 0;

	Arc4Model() { for (int n = 0; n < 256; n++) s[n] = (uint8_t)n; }
	uint8_t next()
	{
		i++;
		j += s[i];
		std::swap(s[i], s[j]);
		return s[(uint8_t)(s[i] + s[j])];
	}
	void rekey(const std::vector<uint8_t> &key)
	{
		for (int n = 0; n < 256; n++) {
			j += s[n] + key[n % key.size()];
			std::swap(s[n], s[j]);
		}
		for (int n = 0; n < 1024; n++)
			next();
	}
	uint32_t word()
	{
		uint32_t w = next();
		w |= (uint32_t)next() << 8;
		w |= (uint32_t)next() << 16;
		return w | (uint32_t)next() << 24;
	}
};

/* Answers good requests with `good` bytes of key, any-quality requests in full. */
struct KeySource {
	std::vector<uint8_t> key;
	uint32_t good;
	uint32_t operator()(void *buf, uint32_t len, uint32_t mode)
	{
		uint8_t *p = static_cast<uint8_t *>(buf);
		uint32_t n = mode == 1 ? std::min(good, len) : len;
		uint32_t from = mode == 1 ? 0 : good;
		for (uint32_t k = 0; k < n; k++)
			p[k] = key[from + k];
		return n;
	}
};

std::vector<uint8_t> key_bytes(uint8_t first)
{
	std::vector<uint8_t> k(32);
	for (int n = 0; n < 32; n++)
		k[n] = (uint8_t)(first + n * 3);
	return k;
}

void expect_requests(std::vector<std::pair<uint32_t, uint32_t>> want)
{
	std::vector<std::pair<uint32_t, uint32_t>> got;
	for (const auto &r : vxhost::rnd_requests())
		got.emplace_back(r.len, r.mode);
	EXPECT_EQ(got, want);
	vxhost::rnd_requests().clear();
}

constexpr uint32_t ANY = 0, GOOD = 1;

TEST(Arc4randomKeystream, FromFirstUseThroughRekeys)
{
	vxhost::reset();
	Arc4Model model;
	mono_time = { 0, 0 };

	/*
	 * First use, through arc4randbytes: it keys the generator as arc4random would. The
	 * first key wants no good bytes, so 20 good ones are topped up with 12 of any quality.
	 */
	KeySource k1{ key_bytes(1), 20 };
	vxhost::set_rnd_script(std::ref(k1));
	uint8_t buf[100];
	vx::arc4randbytes(buf, sizeof(buf));
	expect_requests({ { 32, GOOD }, { 12, ANY } });
	model.rekey(k1.key);
	for (uint8_t b : buf)
		ASSERT_EQ(b, model.next());
	for (int n = 0; n < 8; n++)
		EXPECT_EQ(vx::arc4random(), model.word());

	/* Past the re-key time: 25 good bytes are at least the 20 of the last key. */
	KeySource k2{ key_bytes(100), 25 };
	vxhost::set_rnd_script(std::ref(k2));
	mono_time.tv_sec = 301;
	uint32_t w = vx::arc4random();
	expect_requests({ { 32, GOOD }, { 7, ANY } });
	model.rekey(k2.key);
	EXPECT_EQ(w, model.word());

	/* Fewer good bytes than last time: the key is kept and the keystream runs on. */
	KeySource k3{ key_bytes(200), 10 };
	vxhost::set_rnd_script(std::ref(k3));
	mono_time.tv_sec = 700;
	EXPECT_EQ(vx::arc4random(), model.word());
	expect_requests({ { 32, GOOD } });

	/* The refusal did not lower the bar: 24 good bytes are refused, 25 pass. */
	KeySource k4{ key_bytes(50), 24 };
	vxhost::set_rnd_script(std::ref(k4));
	mono_time.tv_sec = 1001;
	EXPECT_EQ(vx::arc4random(), model.word());
	expect_requests({ { 32, GOOD } });

	KeySource k5{ key_bytes(7), 25 };
	vxhost::set_rnd_script(std::ref(k5));
	mono_time.tv_sec = 1302;
	w = vx::arc4random();
	expect_requests({ { 32, GOOD }, { 7, ANY } });
	model.rekey(k5.key);
	EXPECT_EQ(w, model.word());

	/* A full good key: nothing of any quality is asked for. */
	KeySource k6{ key_bytes(9), 32 };
	vxhost::set_rnd_script(std::ref(k6));
	mono_time.tv_sec = 1603;
	w = vx::arc4random();
	expect_requests({ { 32, GOOD } });
	model.rekey(k6.key);
	EXPECT_EQ(w, model.word());
}

} // namespace
