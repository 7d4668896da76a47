// Far ends of a serial line other than the console's terminal: a host pseudo-terminal, a
// Unix stream socket, or a script (expect what the UART sends, send text, a break, wait),
// and the parsing of the --com2 and --console-script options that pick them.
#ifndef SIM_BOARD_SERIAL_LINE_H
#define SIM_BOARD_SERIAL_LINE_H

#include <memory>
#include <string>
#include <vector>

#include "dev/uart16550.h"

namespace sim {

// A descriptor already connected to the far end (a pseudo-terminal's master side or an
// accepted or connected socket): input is taken when the host has it; what the UART
// sends is written out, or dropped while nobody is there.
class FdLine : public UartHost {
public:
	explicit FdLine(int fd) : fd_(fd) {}
	~FdLine() override;
	void transmit(uint8_t byte) override;
	int receive() override;

protected:
	int fd_;
	// Characters the descriptor would not take yet (a peer slower than the line): sent
	// before anything newer, on the next transmit or receive, never dropped until the
	// far end goes away or kPendingMax is queued.
	std::string pending_;
	static constexpr size_t kPendingMax = 1 << 20;
	void flush();
};

// A host pseudo-terminal: its slave's path is printed on standard error.
class PtyLine : public FdLine {
public:
	PtyLine() : FdLine(-1) {}
	bool open(std::string &path, std::string &err);
	int receive() override;
};

// A Unix stream socket: connected to PATH when a peer listens there, else bound to it,
// accepting one peer at a time (the path is removed at the end).
class SocketLine : public FdLine {
public:
	SocketLine() : FdLine(-1) {}
	~SocketLine() override;
	bool open(const std::string &path, std::string &err);
	void transmit(uint8_t byte) override;
	int receive() override;

private:
	int listen_fd_ = -1;
	std::string bound_;
	void accept_one();
};

// A scripted far end, deterministic: each step runs when the one before it completed.
//   expect TEXT   wait until the UART has sent TEXT (after what earlier expects matched)
//   send TEXT     send TEXT, one character per character time as the receiver takes it
//   break         send a break
//   wait US       let US microseconds of simulated time pass
// TEXT runs to the end of the line, with C escapes (\n \r \t \\ \xHH \0). Blank lines and
// lines starting with # are skipped. What the UART sends also goes to `echo_fd` (-1: no).
class ScriptLine : public UartHost {
public:
	struct Step {
		enum Kind { Expect, Send, Break, Wait } kind;
		std::string text;
		uint64_t us = 0;
	};
	ScriptLine(const Clock &clock, std::vector<Step> steps, int echo_fd = -1)
		: clock_(clock), steps_(std::move(steps)), echo_(echo_fd) {}
	static bool parse(const std::string &script, std::vector<Step> &steps, std::string &err);
	static bool load(const std::string &path, std::vector<Step> &steps, std::string &err);
	void transmit(uint8_t byte) override;
	int receive() override;
	// Whether every step has run.
	bool finished() const { return step_ >= steps_.size(); }
	const std::string &seen() const { return seen_; }

private:
	const Clock &clock_;
	std::vector<Step> steps_;
	int echo_;
	size_t step_ = 0;
	size_t sent_ = 0;		// characters of the current send step already given
	size_t matched_ = 0;		// where the next expect starts looking
	size_t checked_ = SIZE_MAX;	// how much of seen_ the current expect has searched
	bool waiting_ = false;
	uint64_t wait_until_ = 0;
	std::string seen_;
};

// --com2 SPEC: file:IN,OUT, pty, socket:PATH, script:FILE or none. The host made (null
// for none) is returned in `host`.
bool make_serial_line(const std::string &spec, const Clock &clock, bool deterministic,
		      std::unique_ptr<UartHost> &host, std::string &err);

} // namespace sim

#endif
