// An ATAPI CD-ROM drive serving an ISO 9660 image (2048-byte blocks) as a one-track data
// disc: the PACKET protocol with PIO and DMA data phases, the byte-count limit and the
// interrupt-reason phases, IDENTIFY PACKET DEVICE, sense data after an error, and the
// multimedia commands a CD driver sends. Anything else is CHECK CONDITION, ILLEGAL
// REQUEST. Changing the medium gives UNIT ATTENTION; no medium gives NOT READY.
#ifndef SIM_DEV_ATAPI_CD_H
#define SIM_DEV_ATAPI_CD_H

#include <array>
#include <memory>
#include <string>

#include "disk_image.h"
#include "ide.h"

namespace sim {

class AtapiCd : public IdeDrive {
public:
	static constexpr unsigned kBlockSize = 2048;
	// Command-packet DRQ types of IDENTIFY PACKET DEVICE word 0.
	enum class DrqType : uint8_t { Within3ms = 0, Interrupt = 1 };

	AtapiCd(const Clock &clock, std::string serial, DrqType drq = DrqType::Interrupt);

	// The host's hand on the tray: a new disc (unit attention follows) or none.
	void insert(std::shared_ptr<DiskImage> image);
	void eject();
	// A disc that was in the drive at power-on gives no unit attention.
	void clear_unit_attention() { unit_attention_ = false; }
	bool has_medium() const { return image_ && !tray_open_; }
	uint32_t blocks() const { return blocks_; }
	std::array<uint16_t, 256> identify() const;

private:
	enum class Phase { None, Identify, Packet, DataIn, DataOut };
	struct Sense {
		uint8_t key = 0, asc = 0, ascq = 0;
	};

	void exec(uint8_t cmd) override;
	bool packet_device() const override { return true; }
	void reset_signature() override;
	void pio_block_done() override;
	void dma_done() override;

	// One packet: fills data_ (data in) or asks for out_len_ bytes (data out); false
	// after setting the sense of a CHECK CONDITION.
	bool run_packet();
	bool run_mode_select(const std::vector<uint8_t> &params);
	bool check(uint8_t key, uint8_t asc, uint8_t ascq = 0);
	void data_in(std::vector<uint8_t> data, unsigned alloc);
	void next_chunk();
	void complete();
	void check_condition();
	void error_reset();

	std::vector<uint8_t> inquiry() const;
	std::vector<uint8_t> mode_pages(uint8_t page, uint8_t pc, bool dbd, bool &ok);
	bool read_toc(std::vector<uint8_t> &out);
	bool read_subchannel(std::vector<uint8_t> &out);

	std::string serial_;
	DrqType drq_;
	std::shared_ptr<DiskImage> image_;
	uint32_t blocks_ = 0;
	bool tray_open_ = false, prevent_ = false, unit_attention_ = false;
	Sense sense_;
	std::array<uint8_t, 8> volume_{{0x01, 0xff, 0x02, 0xff, 0, 0, 0, 0}};
	int mwdma_mode_ = 2, udma_mode_ = -1;

	Phase phase_ = Phase::None;
	bool dma_ = false, icrc_ = false;
	unsigned limit_ = 0;
	std::array<uint8_t, 12> cdb_{};
	std::vector<uint8_t> data_;
	size_t pos_ = 0;
	unsigned out_len_ = 0;
};

} // namespace sim

#endif
