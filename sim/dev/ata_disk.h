// An ATA disk on an image file: 512-byte sectors, LBA28, LBA48 and CHS addressing (the
// default geometry is 16 heads of 63 sectors, as many cylinders as the image fills, at
// most 16383), PIO single and multiple transfers and multiword/Ultra DMA, the IDENTIFY
// data drivers read, and the cache, power and set-up commands of the ATA command set.
// Unknown commands abort (ERR, ABRT).
#ifndef SIM_DEV_ATA_DISK_H
#define SIM_DEV_ATA_DISK_H

#include <array>
#include <memory>
#include <string>

#include "disk_image.h"
#include "ide.h"

namespace sim {

class AtaDisk : public IdeDrive {
public:
	static constexpr unsigned kSectorSize = 512;
	static constexpr unsigned kMaxMultiple = 16;
	static constexpr uint64_t kLba28Max = 0x0fffffff;

	AtaDisk(const Clock &clock, std::shared_ptr<DiskImage> image, std::string serial);

	uint64_t sectors() const { return sectors_; }
	std::array<uint16_t, 256> identify() const;

private:
	enum class Phase { None, Identify, PioRead, PioWrite, DmaRead, DmaWrite };

	void exec(uint8_t cmd) override;
	void reset_signature() override;
	void pio_block_done() override;
	void dma_done() override;

	// Decodes the address and count of a read/write command; false after ending it with
	// the error.
	bool address(bool ext, uint64_t &lba, unsigned &count);
	void report_address(uint64_t lba);
	void start_transfer(Phase phase, bool ext, unsigned block);
	void next_read_block();
	void next_write_block(bool irq);
	bool bad_sector(uint64_t lba, unsigned n, uint64_t &bad) const;
	void set_features();
	void set_multiple();
	void init_params();

	std::shared_ptr<DiskImage> image_;
	std::string serial_;
	uint64_t sectors_;
	unsigned cyls_, heads_ = 16, spt_ = 63;			// default geometry
	unsigned cur_cyls_, cur_heads_ = 16, cur_spt_ = 63;	// current geometry
	unsigned multiple_ = 0;
	bool write_cache_ = true;
	int mwdma_mode_ = 2, udma_mode_ = -1;

	// The transfer in progress.
	Phase phase_ = Phase::None;
	bool ext_ = false, icrc_ = false;
	uint64_t lba_ = 0, bad_ = 0;
	unsigned left_ = 0, block_ = 1, moved_ = 0;
	bool short_ = false;
};

} // namespace sim

#endif
