// Runs capture programs over frames for the host-peer comparison (bpf_peer.py). Input on
// stdin, one record a line: "P count op,jt,jf,k ..." starts a program, "F hex" is a frame
// of the current program. Output, one line per record: "P valid" and, for each frame,
// "F verdict" where verdict is the flat run's answer, or "split-mismatch cut" when a
// chain cut in two anywhere answers otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kern/mbuf.h"
#include "net/bpf.h"

#include "../../common/bpf_chain.h"

using namespace vx;

int
main()
{
	std::string line;
	std::vector<capture_insn> prog;
	bool valid = false;
	while (std::getline(std::cin, line)) {
		std::istringstream in(line);
		std::string tag;
		in >> tag;
		if (tag == "P") {
			size_t n;
			in >> n;
			prog.assign(n, capture_insn{});
			for (size_t i = 0; i < n; i++) {
				unsigned op, jt, jf;
				unsigned long k;
				char c;
				in >> op >> c >> jt >> c >> jf >> c >> k;
				prog[i] = capture_insn{(uint16_t)op, (uint8_t)jt, (uint8_t)jf, (uint32_t)k};
			}
			valid = bpf_validate(prog.data(), (int)n) == 1;
			std::cout << "P " << (valid ? 1 : 0) << "\n";
		} else if (tag == "F") {
			std::string hex;
			in >> hex;
			std::vector<uint8_t> f(hex.size() / 2);
			for (size_t i = 0; i < f.size(); i++)
				f[i] = (uint8_t)strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16);
			if (!valid) {
				std::cout << "F invalid\n";
				continue;
			}
			const u_int flat = bpf_filter(prog.data(), f.data(), (u_int)f.size(), (u_int)f.size());
			int bad = -1;
			for (size_t cut = 1; cut < f.size() && bad < 0; cut++) {
				bpfchain::Chain c = bpfchain::make(f.data(), f.size(), {cut});
				if (bpf_filter(prog.data(), c.head(), (u_int)f.size(), 0) != flat)
					bad = (int)cut;
			}
			if (bad >= 0)
				std::cout << "F split-mismatch " << bad << "\n";
			else
				std::cout << "F " << flat << "\n";
		}
	}
	return 0;
}
