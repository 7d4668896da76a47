/*
 * Opens a host file as a drive's medium and serves byte ranges from it with pread and pwrite. In
 * snapshot mode, writes go to 512-byte chunks held in memory; reads look there first and fall back
 * to the file, so they see earlier writes. The size taken at open bounds both directions.
 */
#include "disk_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

std::shared_ptr<DiskImage> DiskImage::open(const std::string &path, bool read_only, bool snapshot,
    std::string &err)
{
	// On an early return below this pointer is the sole owner, so the destructor closes a
	// descriptor that was already opened.
	std::shared_ptr<DiskImage> img(new DiskImage);
	img->path_ = path;
	img->read_only_ = read_only;
	img->snapshot_ = snapshot;
	// A snapshot never writes the file, so it needs no write access to it.
	img->fd_ = ::open(path.c_str(), read_only || snapshot ? O_RDONLY : O_RDWR);
	if (img->fd_ < 0) {
		err = path + ": " + std::strerror(errno);
		return nullptr;
	}
	struct stat st;
	if (fstat(img->fd_, &st) < 0) {
		err = path + ": " + std::strerror(errno);
		return nullptr;
	}
	if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
		err = path + ": not a regular file";
		return nullptr;
	}
	// Seeking to the end also gives the size of a block device, for which st_size does not.
	off_t end = lseek(img->fd_, 0, SEEK_END);
	if (end < 0) {
		err = path + ": " + std::strerror(errno);
		return nullptr;
	}
	img->size_ = (uint64_t)end;
	return img;
}

DiskImage::~DiskImage()
{
	if (fd_ >= 0)
		::close(fd_);
}

bool DiskImage::read(uint64_t offset, void *buf, size_t n)
{
	// Subtracting keeps a huge n from wrapping the sum: with size 1024 and offset 1000, n may be
	// at most 24. The first test keeps the subtraction from going below zero.
	if (offset > size_ || n > size_ - offset)
		return false;
	uint8_t *out = static_cast<uint8_t *>(buf);
	while (n) {
		uint64_t chunk = offset / kChunk;
		// A request is cut at chunk borders: 100 bytes at offset 500 become 12 from chunk 0 and 88
		// from chunk 1.
		size_t in = (size_t)(offset % kChunk), len = std::min(n, kChunk - in);
		if (auto it = copy_.find(chunk); it != copy_.end()) {
			std::memcpy(out, it->second.data() + in, len);
		} else {
			ssize_t r = pread(fd_, out, len, (off_t)offset);
			if (r != (ssize_t)len)
				return false;
		}
		out += len, offset += len, n -= len;
	}
	return true;
}

bool DiskImage::write(uint64_t offset, const void *buf, size_t n)
{
	if (read_only_ || offset > size_ || n > size_ - offset)
		return false;
	const uint8_t *in = static_cast<const uint8_t *>(buf);
	if (!snapshot_)
		return pwrite(fd_, in, n, (off_t)offset) == (ssize_t)n;
	while (n) {
		uint64_t chunk = offset / kChunk;
		size_t at = (size_t)(offset % kChunk), len = std::min(n, kChunk - at);
		auto it = copy_.find(chunk);
		// The first write to a chunk brings in the file's bytes, so a partial write keeps its
		// surroundings.
		if (it == copy_.end()) {
			std::vector<uint8_t> c(kChunk, 0);
			// The last chunk may be short: chunk 1 of a 1000-byte image has 488 bytes, and the
			// rest stays zero.
			size_t have = (size_t)std::min<uint64_t>(kChunk, size_ - chunk * kChunk);
			if (pread(fd_, c.data(), have, (off_t)(chunk * kChunk)) != (ssize_t)have)
				return false;
			it = copy_.emplace(chunk, std::move(c)).first;
		}
		std::memcpy(it->second.data() + at, in, len);
		in += len, offset += len, n -= len;
	}
	return true;
}

} // namespace sim
