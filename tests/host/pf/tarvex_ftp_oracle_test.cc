// The FTP proxy against a model of its dialogue: seeded random FTP dialogues (login
// commands and replies, PORT, PASV, EPSV, transfers, multi-line replies, junk lines, 4xx and
// 5xx) between a scripted client and server over a map and over a redirect, each side's
// bytes cut into segments at random places, some sent twice. The model follows the login
// states and decides which lines are rewritten and into what (a line is rewritten only
// when all of it lies in one segment); each receiver's stream must be contiguous in its own
// numbering and equal the model's, every sum right, and every rewritten PORT, 227 or 229
// must have its NAT session and state entry for the port it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_ftp.h"

using namespace vx;

namespace {

constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
/* Map: the inside client to the outside server. Redirect: the outside client to the published server. */
constexpr uint32_t kClient = 0x0a000005, kServer = 0x0a010009, kMapped = 0xc0000207;
constexpr uint32_t kRdrOut = 0xc0000208, kRdrServer = 0x0a000007;

std::string
quad(uint32_t a)
{
	char b[32];
	std::snprintf(b, sizeof b, "%u,%u,%u,%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
	return b;
}

std::string
ports(uint16_t p)
{
	return std::to_string(p >> 8) + "," + std::to_string(p & 0xff);
}

/* One line of the dialogue, what the model expects of it, and the port it announces. */
struct Line {
	std::string text, want;
	uint16_t port = 0;	/* a rewritten announcement's port */
};

/* The proxy as the model sees it: the login states and the client's last command. */
struct Model {
	int login = 1;
	bool expect = false;
	bool map = true;

	static std::string upper5(const std::string &t)
	{
		std::string w;
		for (size_t i = 0; i < 5 && i < t.size(); i++)
			w += (char)std::toupper((unsigned char)t[i]);
		return w;
	}
	/* A client command; whole: all of it in one segment. */
	void client(Line &l, bool whole, uint32_t caddr_out)
	{
		const std::string w = upper5(l.text);
		expect = false;
		if (w == "USER ") {
			login = (login == 7 || login == 9) ? 12 : 2;
			expect = true;
		} else if (w == "PASS " && (login == 3 || login == 13)) {
			login = login == 3 ? 4 : 14;
			expect = true;
		} else if (w == "PORT " && login == 0 && whole && l.port >= 1024) {
			l.want = "PORT " + quad(caddr_out) + "," + ports(l.port) + "\r\n";
			return;
		}
		l.port = 0;
	}
	/* A server reply line; the addresses the proxy checks and writes for a 227. */
	void server(Line &l, bool whole, uint32_t saddr_out)
	{
		const std::string &t = l.text;
		if (t[0] != ' ') {
			if (login == 0 && whole && l.port != 0 && t.compare(0, 4, "227 ") == 0) {
				const bool br = t.find('(') != std::string::npos;
				l.want = "227 Entering Passive Mode " + std::string(br ? "(" : "") + quad(saddr_out) + "," +
				    ports(l.port) + (br ? ")" : "") + "\r\n";
			} else if (login == 0 && whole && l.port != 0 && t.compare(0, 4, "229 ") == 0) {
				l.want = "229 Entering Extended Passive Mode (|||" + std::to_string(l.port) + "|)\r\n";
			} else {
				l.port = 0;
			}
			if (login != 0) {
				if (t[0] == '4' || t[0] == '5')
					login = 1;
				else if (expect && t[0] == '3')
					login = login == 10 ? 0 : login + 1;
				else if (expect && t[0] == '2')
					login = (login == 2 || login == 4 || login == 10 || login == 12 || login == 14) ? 0 : login + 3;
			}
		} else {
			l.port = 0;
		}
		expect = false;
	}
};

/* One side's TCP: its own numbers, and the stream it received in its own numbering. */
struct End {
	uint32_t iss = 0, snd = 0;	/* next to send */
	uint32_t irs = 0;
	std::string got;
	std::string fault;

	uint32_t ack() const { return irs + 1 + (uint32_t)got.size(); }
	void take(const std::vector<uint8_t> &b)
	{
		const size_t th = natfx::l4off(b) + (size_t)(b[natfx::l4off(b) + 12] >> 4) * 4;
		const size_t h = natfx::l4off(b);
		const uint32_t seq = (uint32_t)b[h + 4] << 24 | (uint32_t)b[h + 5] << 16 | (uint32_t)b[h + 6] << 8 | b[h + 7];
		const std::string data(b.begin() + (long)th, b.end());
		const uint32_t off = seq - (irs + 1);
		if (off == got.size()) {
			got += data;
		} else if (off < got.size() && off + data.size() <= got.size()) {
			if (got.compare(off, data.size(), data) != 0 && fault.empty())
				fault = "a segment sent again arrived with other bytes: [" + data + "] at " +
				    std::to_string(off) + " where [" + got.substr(off, data.size()) + "] was";
		} else if (fault.empty()) {
			fault = "a segment at " + std::to_string((int32_t)off) + " with " + std::to_string(got.size()) +
			    " received";
		}
	}
};

class FtpOracle : public ::testing::Test {
protected:
	std::mt19937 rng;
	bool map = true;
	End c, s;
	uint16_t nport = 0;
	std::string failure;

	uint32_t rnd(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

	std::vector<uint8_t>
	seg(bool from_client, uint8_t flags, uint32_t seq, uint32_t ack, const std::string &t)
	{
		uint32_t src, dst;
		uint16_t sp, dp;
		if (from_client) {
			src = map ? kClient : kServer;
			dst = map ? kServer : kRdrOut;
			sp = 4000;
			dp = 21;
		} else {
			src = map ? kServer : kRdrServer;
			dst = map ? kMapped : kServer;
			sp = 21;
			dp = map ? nport : 4000;
		}
		auto b = pfx::tcp4(src, dst, sp, dp, flags, seq, ack, t.size(), 8192);
		::memcpy(b.data() + natfx::l4off(b) + 20, t.data(), t.size());
		pfx::fix_l4(b);
		return b;
	}
	/* Through the board as the client's segments go (out for a map, in for a redirect) or the server's. */
	std::vector<uint8_t> pass(bool from_client, const std::vector<uint8_t> &b)
	{
		return from_client == map ? natfx::out(b) : natfx::in(b);
	}

	bool
	open()
	{
		natfx::start();
		auto *m = natfx::rule(NAT_MAP, kIn, kIn24, kMapped, kAll, IPN_TCP);
		::strcpy(m->in_plabel, "ftp");
		m->in_p = IPPROTO_TCP;
		m->in_tuc.tc_dport.pc_p1 = htons(21);
		auto *r = natfx::rule(NAT_REDIRECT, kRdrServer, kAll, kRdrOut, kAll, IPN_TCP);
		natfx::ports(r, 21, 21);
		r->in_pnext = htons(21);
		::strcpy(r->in_plabel, "ftp");
		r->in_p = IPPROTO_TCP;
		if (natfx::add(m) != 0 || natfx::add(r) != 0)
			return false;
		c = End();
		s = End();
		c.iss = rng();
		s.iss = rng();
		auto o = pass(true, seg(true, 0x02, c.iss, 0, ""));
		if (o.empty())
			return false;
		if (map)
			nport = natfx::sport(o);
		s.irs = c.iss;
		auto i = pass(false, seg(false, 0x12, s.iss, c.iss + 1, ""));
		if (i.empty())
			return false;
		c.irs = s.iss;
		c.snd = c.iss + 1;
		s.snd = s.iss + 1;
		return !pass(true, seg(true, 0x10, c.snd, c.ack(), "")).empty();
	}

	/*
	 * The lines of one side's turn, cut at random places and sent with some segments twice;
	 * which lines lie whole in one segment.
	 */
	std::vector<bool>
	send(bool from_client, const std::vector<Line> &lines)
	{
		std::string all;
		std::vector<size_t> starts;
		for (const Line &l : lines) {
			starts.push_back(all.size());
			all += l.text;
		}
		std::vector<size_t> cuts{0};
		const uint32_t k = rnd(4);
		for (uint32_t i = 0; i < k; i++)
			cuts.push_back(1 + rnd((uint32_t)all.size() - 1));
		cuts.push_back(all.size());
		std::sort(cuts.begin(), cuts.end());
		cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
		std::vector<bool> whole;
		for (size_t i = 0; i < lines.size(); i++) {
			const size_t a = starts[i], e = a + lines[i].text.size();
			bool w = false;
			for (size_t j = 0; j + 1 < cuts.size(); j++)
				w = w || (cuts[j] <= a && e <= cuts[j + 1]);
			whole.push_back(w);
		}
		End &me = from_client ? c : s;
		End &peer = from_client ? s : c;
		for (size_t j = 0; j + 1 < cuts.size(); j++) {
			const std::string part = all.substr(cuts[j], cuts[j + 1] - cuts[j]);
			const uint32_t seq = me.snd;
			for (int copy = rnd(5) == 0 ? 2 : 1; copy > 0; copy--) {
				auto o = pass(from_client, seg(from_client, 0x18, seq, me.ack(), part));
				if (o.empty()) {
					if (failure.empty())
						failure = std::string(from_client ? "client" : "server") + " segment dropped: " + part;
					continue;
				}
				if (!natfx::l4_ok(o) && failure.empty())
					failure = "a bad sum on " + part;
				peer.take(o);
			}
			me.snd += (uint32_t)part.size();
		}
		return whole;
	}

	/* A session the proxy opened for a data connection on port p, with its state entry. */
	static bool opened(uint16_t p)
	{
		const uint16_t n = htons(p);
		for (nat_session *x = nat_instances; x != nullptr; x = x->nat_next)
			if (x->nat_aps == nullptr && x->nat_state != nullptr &&
			    (x->nat_inport == n || x->nat_outport == n || x->nat_oport == n))
				return true;
		return false;
	}

	Line
	command(Model &m, bool after_pasv)
	{
		Line l;
		const uint32_t caddr = map ? kClient : kServer;
		switch (rnd(after_pasv ? 11 : 10)) {
		case 0: case 1: l.text = "USER anon\r\n"; break;
		case 2: case 3: l.text = "PASS secret\r\n"; break;
		case 4: case 5:
			l.port = (uint16_t)(rnd(5) == 0 ? 1000 + rnd(24) : 1024 + rnd(60000));
			l.text = "PORT " + quad(caddr) + "," + ports(l.port) + "\r\n";
			break;
		case 6: l.text = "PASV\r\n"; break;
		case 7: l.text = "EPSV\r\n"; break;
		case 8: l.text = rnd(2) ? "RETR file\r\n" : "LIST\r\n"; break;
		case 9: l.text = rnd(2) ? "TYPE I\r\n" : "noop\r\n"; break;
		default: l.text = "1xy is no command\r\n"; break;
		}
		(void)m;
		return l;
	}

	std::vector<Line>
	replies(const std::string &cmd)
	{
		std::vector<Line> v;
		auto add = [&v](const std::string &t, uint16_t p = 0) {
			Line l;
			l.text = t;
			l.port = p;
			v.push_back(l);
		};
		const uint32_t saddr = map ? kServer : kRdrServer;
		const std::string w = Model::upper5(cmd);
		const uint32_t r = rnd(10);
		if (w == "USER ") {
			add(r < 6 ? "331 Password required\r\n" : r < 8 ? "230 Logged in\r\n" : "530 Not allowed\r\n");
		} else if (w == "PASS ") {
			if (r < 3) {
				add("230-Welcome to the oracle\r\n");
				add(" be nice\r\n");
				add("230 Logged in\r\n");
			} else {
				add(r < 7 ? "230 Logged in\r\n" : r < 9 ? "530 Login incorrect\r\n" : "421 Busy\r\n");
			}
		} else if (w == "PASV\r") {
			const uint16_t p = (uint16_t)(1024 + rnd(60000));
			const bool br = rnd(3) != 0;
			add("227 Entering Passive Mode " + std::string(br ? "(" : "") + quad(saddr) + "," + ports(p) +
			    (br ? ")" : "") + (rnd(2) ? "." : "") + "\r\n", p);
		} else if (w == "EPSV\r") {
			const uint16_t p = (uint16_t)(1024 + rnd(60000));
			add("229 Entering Extended Passive Mode (|||" + std::to_string(p) + "|)\r\n", p);
		} else if (w == "RETR " || w == "LIST\r") {
			add("150 Opening data connection\r\n");
			add(r < 8 ? "226 Transfer complete\r\n" : "425 No data connection\r\n");
		} else if (cmd[0] == '1') {
			add("500 What?\r\n");
		} else {
			add(r < 8 ? "200 OK\r\n" : "502 No\r\n");
		}
		/* A line without a code after a reply is skipped. */
		if (rnd(8) == 0 && v.back().text[0] != ' ')
			add("no code on this line\r\n");
		return v;
	}

	/* One dialogue; "" when everything was as the model says. */
	std::string
	dialogue()
	{
		failure.clear();
		if (!open())
			return "the connection was not made";
		Model m;
		m.map = map;
		const uint32_t caddr_out = map ? kMapped : kServer;
		const uint32_t saddr_out = map ? kServer : kRdrOut;
		std::string want_s, want_c;
		bool after_pasv = false;
		const uint32_t turns = 4 + rnd(10);
		for (uint32_t t = 0; t < turns && failure.empty(); t++) {
			std::vector<Line> cl{command(m, after_pasv)};
			if (rnd(6) == 0)
				cl.push_back(command(m, false));
			const std::vector<bool> cw = send(true, cl);
			for (size_t i = 0; i < cl.size(); i++) {
				Line &l = cl[i];
				l.want = l.text;
				if (l.text[0] == '1') {
					l.port = 0;	/* junk after PASV: skipped, the proxy stays */
				} else {
					m.client(l, cw[i], caddr_out);
					after_pasv = Model::upper5(l.text) == "PASV\r";
				}
				want_s += l.want;
				if (l.port != 0 && !opened(l.port))
					failure = "no session for the rewritten " + l.text;
			}
			std::vector<Line> sl = replies(cl.back().text);
			const std::vector<bool> sw = send(false, sl);
			for (size_t i = 0; i < sl.size(); i++) {
				Line &l = sl[i];
				l.want = l.text;
				if (l.text[0] == 'n') {
					l.port = 0;
				} else {
					m.server(l, sw[i], saddr_out);
				}
				want_c += l.want;
				if (l.port != 0 && !opened(l.port))
					failure = "no session for the rewritten " + l.text;
			}
		}
		if (failure.empty() && !s.fault.empty())
			failure = "server: " + s.fault;
		if (failure.empty() && !c.fault.empty())
			failure = "client: " + c.fault;
		if (failure.empty() && s.got != want_s)
			failure = "the server got [" + s.got + "], the model says [" + want_s + "]";
		if (failure.empty() && c.got != want_c)
			failure = "the client got [" + c.got + "], the model says [" + want_c + "]";
		if (failure.empty() && natfx::check_tables() != "")
			failure = natfx::check_tables();
		natfx::finish();
		return failure;
	}
};

TEST_F(FtpOracle, SeededDialogues)
{
	for (uint32_t seed : {1u, 2u, 3u}) {
		rng.seed(seed);
		int bad = 0;
		for (int d = 0; d < 200 && bad < 3; d++) {
			map = rnd(2) == 0;
			const std::string f = dialogue();
			if (!f.empty()) {
				ADD_FAILURE() << "seed " << seed << " dialogue " << d << (map ? " (map)" : " (redirect)") << ": " << f;
				bad++;
			}
		}
	}
}

}  // namespace
