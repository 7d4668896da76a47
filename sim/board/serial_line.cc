/*
 * Connects the simulated UART to the host through UartHost objects: transmit() takes a character
 * the UART sent, receive() gives back one character, BREAK or NONE. FdLine holds a descriptor and
 * a queue of unsent characters; the pseudo-terminal and socket lines fill in that descriptor from
 * open() or when a peer is accepted, and stay quiet while it is -1. ScriptLine answers from its
 * steps and from what the UART has sent so far. make_serial_line() picks and opens one of them
 * from the option text.
 */
#include "board/serial_line.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "board/console.h"

namespace sim {

namespace {

// Reads errno when called, so call it before close() or anything else that may overwrite errno.
std::string errno_text(const std::string &what)
{
	return what + ": " + std::strerror(errno);
}

// C escapes of a script's text.
bool unescape(const std::string &in, std::string &out, std::string &err)
{
	out.clear();
	for (size_t i = 0; i < in.size(); i++) {
		char c = in[i];
		if (c != '\\') {
			out += c;
			continue;
		}
		if (++i >= in.size()) {
			err = "a backslash ends the line";
			return false;
		}
		switch (in[i]) {
		case 'n': out += '\n'; break;
		case 'r': out += '\r'; break;
		case 't': out += '\t'; break;
		case '0': out += '\0'; break;
		case '\\': out += '\\'; break;
		case 'x': {
			// i stands on the x here, so the digits are at i + 1 and i + 2. Exactly two are taken:
			// \x414 gives the character 0x41 and then a plain 4.
			if (i + 2 >= in.size() + 0 || !isxdigit((unsigned char)in[i + 1]) ||
			    !isxdigit((unsigned char)in[i + 2])) {
				err = "\\x needs two hex digits";
				return false;
			}
			out += (char)std::strtoul(in.substr(i + 1, 2).c_str(), nullptr, 16);
			i += 2;
			break;
		}
		default:
			err = std::string("unknown escape \\") + in[i];
			return false;
		}
	}
	return true;
}

// A descriptor that never blocks the simulation.
void nonblocking(int fd)
{
	int fl = fcntl(fd, F_GETFL);
	if (fl >= 0)
		(void)fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

} // namespace

FdLine::~FdLine()
{
	if (fd_ >= 0)
		::close(fd_);
}

// Writes until the queue is empty or the descriptor takes no more. A short write removes only the
// written prefix, so the order holds; a full descriptor keeps the rest for the next call.
void FdLine::flush()
{
	while (fd_ >= 0 && !pending_.empty()) {
		ssize_t n = ::write(fd_, pending_.data(), pending_.size());
		if (n > 0) {
			pending_.erase(0, (size_t)n);
		} else if (n < 0 && errno == EINTR) {
			continue;
		} else {
			if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
				pending_.clear();	// the far end is gone
			return;
		}
	}
}

void FdLine::transmit(uint8_t byte)
{
	if (fd_ < 0)
		return;
	// With the queue full the new character is dropped and the older ones stay.
	if (pending_.size() < kPendingMax)
		pending_.push_back((char)byte);
	flush();
}

int FdLine::receive()
{
	if (fd_ < 0)
		return NONE;
	// Drained from here too, so queued output still leaves after the UART has stopped sending.
	flush();
	uint8_t c;
	for (;;) {
		ssize_t n = ::read(fd_, &c, 1);
		if (n == 1)
			return c;
		if (n < 0 && errno == EINTR)
			continue;
		return NONE;	// nothing now, or the far end went away
	}
}

bool PtyLine::open(std::string &path, std::string &err)
{
	fd_ = posix_openpt(O_RDWR | O_NOCTTY);
	if (fd_ < 0 || grantpt(fd_) < 0 || unlockpt(fd_) < 0) {
		err = errno_text("pty");
		return false;
	}
	const char *name = ptsname(fd_);
	if (name == nullptr) {
		err = errno_text("pty");
		return false;
	}
	path = name;
	nonblocking(fd_);
	return true;
}

int PtyLine::receive()
{
	// A master whose slave nobody has open reads EIO: the line is just quiet.
	return FdLine::receive();
}

SocketLine::~SocketLine()
{
	if (listen_fd_ >= 0)
		::close(listen_fd_);
	// bound_ is set only when this object did the bind, so a path it merely connected to is left
	// in place.
	if (!bound_.empty())
		::unlink(bound_.c_str());
}

bool SocketLine::open(const std::string &path, std::string &err)
{
	sockaddr_un sa{};
	sa.sun_family = AF_UNIX;
	if (path.size() >= sizeof sa.sun_path) {
		err = "--com2 socket:PATH: the path is too long for a socket";
		return false;
	}
	std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
	int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		err = errno_text("socket");
		return false;
	}
	struct stat st;
	// An existing socket is connected to; otherwise this side binds the path and listens. The
	// connect runs before the descriptor turns non-blocking, so it succeeds or fails right here.
	if (::stat(path.c_str(), &st) == 0) {
		if (!S_ISSOCK(st.st_mode)) {
			::close(fd);
			err = "socket:" + path + ": exists and is not a socket";
			return false;
		}
		if (::connect(fd, (sockaddr *)&sa, sizeof sa) < 0) {
			err = errno_text("socket:" + path);
			::close(fd);
			return false;
		}
		nonblocking(fd);
		fd_ = fd;
		return true;
	}
	if (::bind(fd, (sockaddr *)&sa, sizeof sa) < 0 || ::listen(fd, 1) < 0) {
		err = errno_text("socket:" + path);
		::close(fd);
		return false;
	}
	nonblocking(fd);
	listen_fd_ = fd;
	bound_ = path;
	return true;
}

void SocketLine::accept_one()
{
	if (fd_ >= 0 || listen_fd_ < 0)
		return;
	int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
	if (fd >= 0)
		fd_ = fd;
}

void SocketLine::transmit(uint8_t byte)
{
	accept_one();
	FdLine::transmit(byte);
}

int SocketLine::receive()
{
	accept_one();
	if (fd_ < 0)
		return NONE;
	flush();
	uint8_t c;
	ssize_t n = ::read(fd_, &c, 1);
	if (n == 1)
		return c;
	// Clearing the queue keeps the next peer from getting the old one's characters. A line that
	// connected has no listen_fd_: it keeps its descriptor and goes quiet.
	if (n == 0 && listen_fd_ >= 0) {	// the peer left: wait for the next
		::close(fd_);
		fd_ = -1;
		pending_.clear();
	}
	return NONE;
}

bool ScriptLine::parse(const std::string &script, std::vector<Step> &steps, std::string &err)
{
	// Steps are appended as they parse, so those before a bad line stay in the vector on failure.
	// Blank lines and comments count in the line number.
	std::istringstream in(script);
	std::string line;
	for (int no = 1; std::getline(in, line); no++) {
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		size_t b = line.find_first_not_of(" \t");
		if (b == std::string::npos || line[b] == '#')
			continue;
		size_t e = line.find_first_of(" \t", b);
		std::string word = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
		// Only one separator is removed: with two spaces after send, the text begins with a space.
		std::string rest = e == std::string::npos ? "" : line.substr(e + 1);
		Step s{};
		std::string why;
		if (word == "expect" || word == "send") {
			s.kind = word == "expect" ? Step::Expect : Step::Send;
			if (!unescape(rest, s.text, why) || s.text.empty()) {
				err = "line " + std::to_string(no) + ": " +
				      (why.empty() ? word + " needs some text" : why);
				return false;
			}
		} else if (word == "break" && rest.find_first_not_of(" \t") == std::string::npos) {
			s.kind = Step::Break;
		} else if (word == "wait") {
			s.kind = Step::Wait;
			char *end = nullptr;
			errno = 0;
			unsigned long long us = std::strtoull(rest.c_str(), &end, 10);
			// strtoull() reports overflow only through errno, hence the reset above, and wraps a
			// negative number to a huge one, hence the test for a minus. *end rejects trailing
			// text, as in 10us.
			if (rest.empty() || errno != 0 || *end != '\0' || rest[0] == '-') {
				err = "line " + std::to_string(no) + ": wait needs microseconds";
				return false;
			}
			s.us = us;
		} else {
			err = "line " + std::to_string(no) + ": unknown step \"" + word + "\"";
			return false;
		}
		steps.push_back(s);
	}
	return true;
}

bool ScriptLine::load(const std::string &path, std::vector<Step> &steps, std::string &err)
{
	std::ifstream f(path, std::ios::binary);
	if (!f) {
		err = errno_text(path);
		return false;
	}
	std::stringstream ss;
	ss << f.rdbuf();
	if (!parse(ss.str(), steps, err)) {
		err = path + ": " + err;
		return false;
	}
	return true;
}

void ScriptLine::transmit(uint8_t byte)
{
	// Kept whole, since matched_ and checked_ are positions in it.
	seen_ += (char)byte;
	if (echo_ >= 0)
		while (::write(echo_, &byte, 1) < 0 && errno == EINTR) {
		}
}

int ScriptLine::receive()
{
	while (step_ < steps_.size()) {
		Step &s = steps_[step_];
		switch (s.kind) {
		case Step::Expect: {
			// Look again only when more arrived, and only where a match can end anew.
			if (seen_.size() == checked_)
				return NONE;
			// A match wholly inside the searched part would have been found, so a new one must end
			// past it. With 10 characters searched and a text of 6, the search restarts at 10 - 6
			// + 1 = 5, but not before matched_.
			size_t from = matched_;
			if (checked_ != SIZE_MAX && checked_ >= s.text.size() &&
			    checked_ - s.text.size() + 1 > from)
				from = checked_ - s.text.size() + 1;
			checked_ = seen_.size();
			size_t at = seen_.find(s.text, from);
			if (at == std::string::npos)
				return NONE;
			// SIZE_MAX makes the next expect search at once, even when its text has already
			// arrived.
			checked_ = SIZE_MAX;
			matched_ = at + s.text.size();
			step_++;
			continue;
		}
		case Step::Send:
			if (sent_ < s.text.size())
				return (uint8_t)s.text[sent_++];
			sent_ = 0;
			step_++;
			continue;
		case Step::Break:
			step_++;
			return BREAK;
		case Step::Wait:
			// The deadline is fixed when the step is first reached, in simulated cycles; later
			// calls only compare against it.
			if (!waiting_) {
				waiting_ = true;
				wait_until_ = clock_.cycles() + clock_.cycles_for_ns(s.us * 1000);
			}
			if (clock_.cycles() < wait_until_)
				return NONE;
			waiting_ = false;
			step_++;
			continue;
		}
	}
	return NONE;
}

bool make_serial_line(const std::string &spec, const Clock &clock, bool deterministic,
		      std::unique_ptr<UartHost> &host, std::string &err)
{
	host.reset();
	size_t colon = spec.find(':');
	// Split at the first colon only, so a socket path may contain more of them.
	std::string kind = spec.substr(0, colon), arg = colon == std::string::npos ? "" : spec.substr(colon + 1);
	if (spec == "none")
		return true;
	if (spec == "pty") {
		auto p = std::make_unique<PtyLine>();
		std::string path;
		if (!p->open(path, err))
			return false;
		std::fprintf(stderr, "vorir-sim: com2 is %s\n", path.c_str());
		host = std::move(p);
		return true;
	}
	if (kind == "socket" && !arg.empty()) {
		auto s = std::make_unique<SocketLine>();
		if (!s->open(arg, err))
			return false;
		host = std::move(s);
		return true;
	}
	if (kind == "script" && !arg.empty()) {
		std::vector<ScriptLine::Step> steps;
		if (!ScriptLine::load(arg, steps, err))
			return false;
		host = std::make_unique<ScriptLine>(clock, std::move(steps));
		return true;
	}
	if (kind == "file" && arg.find(',') != std::string::npos) {
		std::string in = arg.substr(0, arg.find(',')), out = arg.substr(arg.find(',') + 1);
		int ifd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
		if (ifd < 0) {
			err = errno_text(in);
			return false;
		}
		int ofd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (ofd < 0) {
			err = errno_text(out);
			::close(ifd);
			return false;
		}
		// Files are read in order as the line takes them, like the console's.
		(void)deterministic;
		host = std::make_unique<HostConsole>(ifd, ofd, true);
		return true;
	}
	err = "--com2 needs file:IN,OUT, pty, socket:PATH, script:FILE or none (got \"" + spec + "\")";
	return false;
}

} // namespace sim
