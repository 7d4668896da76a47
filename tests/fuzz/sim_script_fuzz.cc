// The simulator's far-end scripts (--console-script, --com2 script:) under libFuzzer: the
// first line of the input splits it into a script and the bytes the UART sends; a script
// that parses is run as a far end against those bytes on a moving clock.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/serial_line.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string in(reinterpret_cast<const char *>(data), size);
	size_t cut = in.find('\x01');
	std::string script = in.substr(0, cut), sent = cut == std::string::npos ? "" : in.substr(cut + 1);
	std::vector<sim::ScriptLine::Step> steps;
	std::string err;
	if (!sim::ScriptLine::parse(script, steps, err)) {
		if (err.empty())
			abort();
		return 0;
	}
	for (const auto &s : steps)
		if ((s.kind == sim::ScriptLine::Step::Expect || s.kind == sim::ScriptLine::Step::Send) &&
		    s.text.empty())
			abort();
	sim::Clock clock;
	sim::ScriptLine line(clock, steps);
	size_t next = 0;
	for (int i = 0; i < 4096 && !line.finished(); i++) {
		clock.advance(10000);
		if (next < sent.size())
			line.transmit((uint8_t)sent[next++]);
		int c = line.receive();
		if (c < sim::UartHost::BREAK || c > 255)
			abort();
	}
	if (line.seen() != sent.substr(0, next))
		abort();
	return 0;
}
