/*
 * A fake MIDI layer for the sequencer tests, in place of the stub layer: units with names,
 * input capability and open failures, and the bytes each unit was sent.
 */
#ifndef _TESTS_HOST_DEV_SEQUENCER_FAKE_MIDI_H_
#define _TESTS_HOST_DEV_SEQUENCER_FAKE_MIDI_H_

#include <cstdint>
#include <string>
#include <vector>

namespace midifake {

struct Unit {
	std::string name;
	int props = 0;
	int open_error = 0;
	bool open = false;
	std::vector<uint8_t> out;
};
std::vector<Unit> &units();
void reset(int nunits);

} // namespace midifake

#endif
