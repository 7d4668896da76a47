// A drive's medium: a raw image file on the host. Writes reach the file at once and in
// order; in snapshot mode they go to a private copy in memory instead, so the file stays
// as it was and a test can use one image many times.
#ifndef SIM_DEV_DISK_IMAGE_H
#define SIM_DEV_DISK_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

class DiskImage {
public:
	// Opens the file; false with a message in err when it cannot be used.
	static std::shared_ptr<DiskImage> open(const std::string &path, bool read_only, bool snapshot,
	    std::string &err);
	~DiskImage();
	DiskImage(const DiskImage &) = delete;
	DiskImage &operator=(const DiskImage &) = delete;

	uint64_t size() const { return size_; }
	bool read_only() const { return read_only_; }
	const std::string &path() const { return path_; }
	// false: the range lies outside the image or the host reported an error.
	bool read(uint64_t offset, void *buf, size_t n);
	bool write(uint64_t offset, const void *buf, size_t n);

private:
	DiskImage() = default;
	static constexpr size_t kChunk = 512;
	std::string path_;
	int fd_ = -1;
	uint64_t size_ = 0;
	bool read_only_ = false, snapshot_ = false;
	std::unordered_map<uint64_t, std::vector<uint8_t>> copy_; // snapshot chunks by index
};

} // namespace sim

#endif
