/*
 * Models the controller as registers, a transmit side and a receive side. Port writes collect in
 * fill_; a send copies them to batch_, and continue_batch() walks that buffer to the wire until it
 * is used up or a packet is held. receive() filters frames and queues them in rx_, where port
 * reads consume the front packet byte by byte. Both sides report through flag bits in DLCR0 and
 * DLCR1, and update_irq() has to follow such a change so that the line matches.
 */
#include "dev/mb86960.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
constexpr uint8_t DLCR0_TMT_OK = 0x80, DLCR0_COL = 0x04, DLCR0_16COL = 0x02;
constexpr uint8_t DLCR1_PKT_RDY = 0x80, DLCR1_OVRFLO = 0x01;
constexpr uint8_t DLCR5_BUF_EMPTY = 0x40;
constexpr uint8_t DLCR6_DISABLE = 0x80;
constexpr size_t kMinFrame = 60, kMaxFrame = 1514;
} // namespace

unsigned Mb86960::hash_index(const uint8_t *addr)
{
	uint32_t crc = 0xffffffff;
	for (int i = 0; i < 6; i++) {
		crc ^= addr[i];
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ (crc & 1 ? 0xedb88320u : 0);
	}
	return crc >> 26;
}

Mb86960::Mb86960(const Clock &, IrqLine *irq, bool bus16) : irq_(irq), bus16_(bus16)
{
	dlcr_[6] = DLCR6_DISABLE;
}

size_t Mb86960::tx_buffer_size() const
{
	static const size_t sizes[4] = {16384, 2048, 4096, 8192};
	return sizes[(dlcr_[6] >> 2) & 3];
}

void Mb86960::update_irq()
{
	// A flag counts only where the same bit is set in its mask register, DLCR2 for DLCR0 and DLCR3
	// for DLCR1.
	irq_level_ = (dlcr_[0] & dlcr_[2]) || (dlcr_[1] & dlcr_[3]);
	if (irq_ != nullptr)
		irq_->set(irq_level_);
}

size_t Mb86960::rx_bytes() const
{
	size_t n = 0;
	for (const auto &p : rx_)
		n += p.size();
	return n;
}

bool Mb86960::read(uint32_t offset, unsigned size, uint64_t &value)
{
	value = 0;
	if (offset < 8) {
		uint8_t v = dlcr_[offset];
		if (offset == 4)
			v = (uint8_t)((v & 0x0f) | (collisions_ << 4));
		// The empty bit is worked out from the queue at each read; dlcr(5) gives the byte as last
		// written.
		if (offset == 5)
			v = (uint8_t)((v & ~DLCR5_BUF_EMPTY) | (rx_.empty() ? DLCR5_BUF_EMPTY : 0));
		value = v;
		return true;
	}
	if (offset >= 16)
		return true;
	const unsigned bank = (dlcr_[7] >> 2) & 3;
	if (bank == 0) {
		value = offset < 14 ? node_[offset - 8] : 0;
	} else if (bank == 1) {
		value = mar_[offset - 8];
	} else if (offset == 8) {
		// The buffer memory port: a word on a 16-bit bus, low byte first.
		value = bmpr_read8();
		if (size >= 2 && bus16_)
			value |= (uint64_t)bmpr_read8() << 8;
	} else if (offset == 10) {
		// Nonzero only while a batch is held at an aborted packet, since a send otherwise finishes
		// inside the write.
		value = batch_left_;
	} else if (offset == 11) {
		value = bmpr11_;
	}
	return true;
}

bool Mb86960::write(uint32_t offset, unsigned size, uint64_t value)
{
	const uint8_t v = (uint8_t)value;
	if (offset < 8) {
		switch (offset) {
		case 0:
		case 1:
			dlcr_[offset] &= (uint8_t)~v;	// write one to clear
			break;
		case 6:
			dlcr_[6] = v;
			break;
		default:
			dlcr_[offset] = v;
			break;
		}
		update_irq();
		return true;
	}
	if (offset >= 16)
		return true;
	const unsigned bank = (dlcr_[7] >> 2) & 3;
	const bool off = (dlcr_[6] & DLCR6_DISABLE) != 0;
	if (bank == 0) {
		if (offset < 14 && off)
			node_[offset - 8] = v;
	} else if (bank == 1) {
		if (off)
			mar_[offset - 8] = v;
	} else if (offset == 8) {
		bmpr_write8(v);
		if (size >= 2 && bus16_)
			bmpr_write8((uint8_t)(value >> 8));
	} else if (offset == 10) {
		if ((v & 0x80) && (v & 0x7f))
			send_batch(v & 0x7f);
	} else if (offset == 11) {
		bmpr11_ = v;
		if (v == 0x03 && batch_left_ > 0)
			continue_batch();
	} else if (offset == 14) {
		if (v == 0x05 && !rx_.empty()) {
			rx_.pop_front();
			rx_pos_ = 0;
		}
	}
	return true;
}

void Mb86960::bmpr_write8(uint8_t v)
{
	fill_.push_back(v);
	fill_peak_ = std::max(fill_peak_, fill_.size());
}

uint8_t Mb86960::bmpr_read8()
{
	if (rx_.empty())
		return 0xff;
	const uint8_t v = rx_.front()[rx_pos_++];
	if (rx_pos_ >= rx_.front().size()) {
		rx_.pop_front();
		rx_pos_ = 0;
	}
	return v;
}

void Mb86960::send_batch(unsigned n)
{
	// The batch gets its own copy, so the host can fill in new packets while this one is held.
	batch_ = fill_;
	last_batch_ = fill_;
	fill_.clear();
	batch_pos_ = 0;
	batch_left_ = n;
	sends_++;
	continue_batch();
}

void Mb86960::continue_batch()
{
	int index = 0;
	while (batch_left_ > 0) {
		// A count larger than the packets written ends the batch here, and DLCR0 0x80 is still
		// set.
		if (batch_pos_ + 2 > batch_.size()) {
			batch_left_ = 0;
			break;
		}
		// A 61-byte frame on a 16-bit bus takes 62 bytes after its length word, so the next length
		// word lies 64 bytes past this one.
		const size_t len = batch_[batch_pos_] | batch_[batch_pos_ + 1] << 8;
		const size_t stored = len + (bus16_ ? (len & 1) : 0);
		const size_t start = batch_pos_ + 2;
		// The hold leaves batch_pos_ and batch_left_ alone, so the call made on BMPR11 = 0x03
		// starts at this same packet and skips it.
		const bool aborted = abort_at_ == index && bmpr11_ != 0x03;
		if (aborted) {
			// Held at this packet until the host tells the chip to drop it.
			abort_at_ = -1;
			dlcr_[0] |= DLCR0_16COL;
			update_irq();
			return;
		}
		if (bmpr11_ == 0x03) {
			bmpr11_ = 0x01;	// the aborted packet is dropped, the rest go out
		} else if (wire_ != nullptr && start + len <= batch_.size()) {
			wire_->transmit(batch_.data() + start, len);
			if (collisions_)
				dlcr_[0] |= DLCR0_COL;
		}
		batch_pos_ = start + stored;
		batch_left_--;
		index++;
	}
	dlcr_[0] |= DLCR0_TMT_OK;
	update_irq();
}

bool Mb86960::accept(const uint8_t *f) const
{
	const unsigned mode = dlcr_[5] & 3;
	if (mode == 3)
		return true;
	if (mode == 0)
		return false;
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (std::memcmp(f, bcast, 6) == 0)
		return true;
	if (f[0] & 1) {
		if (mode != 2)
			return false;
		const unsigned n = hash_index(f);
		// The upper three bits of the hash pick the byte and the lower three the bit: 42 is bit 2
		// of mar_[5].
		return (mar_[n >> 3] >> (n & 7)) & 1;
	}
	return std::memcmp(f, node_.data(), 6) == 0;
}

bool Mb86960::receive(const uint8_t *frame, size_t len, uint8_t status)
{
	// The length test has to come before accept(), which reads the first six bytes of the frame.
	if ((dlcr_[6] & DLCR6_DISABLE) || len < 14 || len > kMaxFrame || !accept(frame))
		return false;
	const size_t stored = std::max(len, kMinFrame);
	// A 61-byte frame makes 4 + 61 + 1 = 66 bytes on a 16-bit bus. The even size keeps a word read
	// from running into the next packet; the length word still says 61.
	std::vector<uint8_t> p(4 + stored + ((bus16_ && (stored & 1)) ? 1 : 0), 0);
	p[0] = status;
	p[2] = (uint8_t)stored;
	p[3] = (uint8_t)(stored >> 8);
	std::memcpy(p.data() + 4, frame, len);
	if (rx_bytes() + p.size() > kRxBufferBytes) {
		missed_++;
		dlcr_[1] |= DLCR1_OVRFLO;
		update_irq();
		return false;
	}
	rx_.push_back(std::move(p));
	dlcr_[1] |= DLCR1_PKT_RDY;
	update_irq();
	return true;
}

} // namespace sim
