// vorir-sim: runs a kernel image (or any bare-metal ELF image) on the simulated board.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/console.h"
#include "board/serial_line.h"
#include "board/elf.h"
#include "board/firmware.h"
#include "board/netpeer.h"
#include "board/p4032.h"
#include "board/p5064.h"
#include "cpu/cpu.h"
#include "dev/ata_disk.h"
#include "dev/atapi_cd.h"

using namespace sim;

namespace {

// The stream is a parameter so that --help can print to standard output and return 0, while a bad
// command line prints the same text to standard error and returns EXIT_USAGE. Defaults and ranges
// quoted in the text are typed by hand, not taken from the constants the parser checks, so a
// change to one needs a change to the other.
void usage(FILE *f)
{
	std::fputs(
	    "usage: vorir-sim [options] IMAGE\n"
	    "Runs an ELF image on the simulated board, console on standard input and output.\n"
	    "\n"
	    "Board and firmware:\n"
	    "  --board NAME          board to simulate: p5064 (the default) or p4032\n"
	    "  --memsize MB          memory size in megabytes (default 64, at most 256)\n"
	    "  --ethaddr XX:..:XX    the firmware's \"ethaddr\" (default 00:50:64:00:00:01)\n"
	    "  --boot-flags FLAGS    argv[1], the kernel's boot flags (default: none)\n"
	    "  --env NAME=VALUE      add or replace a firmware environment variable\n"
	    "  --raw-arg STRING      set the argument vector verbatim, one option per entry\n"
	    "  --raw-no-args         an empty argument vector (argc 0)\n"
	    "  --raw-env STRING      set the environment verbatim, one option per entry\n"
	    "  --raw-no-env          an empty environment\n"
	    "  --no-fpu              the CPU has no floating-point unit\n"
	    "  --cpu-prid VALUE      the CPU's PRId (default 0x2320, an R5000; on the p4032\n"
	    "                        0x2020, an R4600 revision 2)\n"
	    "  --cpu-config VALUE    the CPU's Config register at reset (default 0x000206f3:\n"
	    "                        32 KB two-way primary caches, no secondary cache; on\n"
	    "                        the p4032 0x000204b3, 16 KB two-way primary caches)\n"
	    "  --led-base ADDR       physical address of the p4032's LED display (default\n"
	    "                        0x1ff20010)\n"
	    "  --cpu-mhz MHZ         pipeline clock in MHz (default 100); Count runs at half\n"
	    "\n"
	    "Console:\n"
	    "  --console-in FILE     console input from FILE (default standard input)\n"
	    "  --console-out FILE    console output to FILE (default standard output)\n"
	    "  On a terminal, Ctrl-A x quits, Ctrl-A b sends a break.\n"
	    "  --console-script FILE the console's far end is the script FILE (expect TEXT,\n"
	    "                        send TEXT, break, wait US); output still goes out\n"
	    "\n"
	    "Second serial port (com2; its far end shows DCD, DSR and CTS unless a test\n"
	    "kernel moves them through the test-control device):\n"
	    "  --com2 file:IN,OUT    input from IN in order as the line takes it, output to OUT\n"
	    "  --com2 pty            a host pseudo-terminal (its path on standard error)\n"
	    "  --com2 socket:PATH    a Unix stream socket: connect to PATH if a peer listens\n"
	    "                        there, else bind it and accept one\n"
	    "  --com2 script:FILE    a scripted far end, as --console-script\n"
	    "  --com2 none           nothing attached (the default): output is discarded\n"
	    "\n"
	    "Runs and debugging:\n"
	    "  --deterministic       the same inputs give the same run (console input is\n"
	    "                        read in order as the line takes it, never as it comes)\n"
	    "  --max-insns N         stop after N instructions (exit status 3)\n"
	    "  --trace-exceptions    report every exception taken on standard error\n"
	    "  --led-trace FILE      write each code shown on the LED display to FILE\n"
	    "  --quiet               no messages from the simulator at the end of the run\n"
	    "\n"
	    "Board controls (TIME and END in microseconds of simulated time):\n"
	    "  --rtc-start SECONDS   the RTC's time at start, seconds since 1970 UTC (default:\n"
	    "                        2005-06-15 12:00:00 with --deterministic, else the host's)\n"
	    "  --isa-irq LINE[@TIME[-END]]   drive ISA interrupt line 0-15 from TIME (default\n"
	    "                        0) until END (default: for good); p5064 only\n"
	    "  --irq-source NAME[@TIME[-END]]  drive a board interrupt controller source:\n"
	    "                        p5064: pci0-pci3 ethernet scsi usb keyboard com1 com2\n"
	    "                        floppy centronics rtc bridge ide0 ide1\n"
	    "                        p4032: pci0-pci3 pcictlr floppy keyboard com1 com2\n"
	    "                        centronics gpio rtc\n"
	    "  --debug-switch TIME   press the board's debug switch at TIME\n"
	    "  --test-control        map the board-test control device (test kernels only)\n"
	    "  --printer-out FILE    write each byte the printer takes to FILE; p4032 only\n"
	    "  --bus-error TIME      raise the board's bus-error condition at TIME\n"
	    "  --power-fail TIME     raise the board's power-failure condition at TIME\n"
	    "  --peek-at-led SYMBOL[+OFFSET]  with each LED code, report the word at that\n"
	    "                        place of the image on standard error (repeatable)\n"
	    "\n"
	    "Ethernet (the on-board controller's cable; unplugged without --net):\n"
	    "  --net tap:NAME        frames to and from the Linux tap interface NAME\n"
	    "  --net socket:PATH     frames over a Unix datagram socket: connect to PATH if a\n"
	    "                        peer has bound it, else bind it and wait for one\n"
	    "  --net replay:FILE     the frames of a --net-record journal, at their times\n"
	    "  --net pcap:FILE       also write every frame in and out to a capture file\n"
	    "  --net none            the cable is unplugged (the default)\n"
	    "  --net-record FILE     journal of the frames taken from a tap or socket peer\n"
	    "  --link-down TIME[-END]  unplug the cable from TIME until END (default: for good)\n"
	    "  --autoneg-delay US    how long autonegotiation takes (default 1000)\n"
	    "  --srom FILE           the controller's serial ROM image (default: blank)\n"
	    "IDE drives (CH 0 primary, 1 secondary; DRV 0 master, 1 slave):\n"
	    "  --floppy N=FILE[,ro]  a 1.44 MB floppy drive N (0-3) on the raw image FILE\n"
	    "  --pccard A|B=scsi:FILE  a PC-Card SCSI adapter with a disk on FILE at id 0\n"
	    "  --pccard A|B=ata:FILE[,mem]  a PC-Card ATA disk on FILE in socket A or B (,mem:\n"
	    "                        memory mapped only); A|B=serial[:PEER]: a serial card,\n"
	    "                        its far end as --com2 takes it (default none);\n"
	    "                        A|B=KIND[,net=PEER]...[,ethaddr=XX:..:XX]: an Ethernet card\n"
	    "                        (ne2000 ne1000 rtl8019 dl10019 dl10022 ax88190 smc91c96\n"
	    "                        smc91c96-ascii smc91c111 mbh10302 fmv-j182 3c589 3c562\n"
	    "                        3c574), its cable as --net takes it (net= repeats);\n"
	    "                        remove=TIME pulls it out, insert=TIME puts it back\n"
	    "                        A|B=WKIND[,net=PEER]...[,ssid=NAME][,air=FILE]: a wireless\n"
	    "                        card (wi-lucent wi-intersil wi-symbol ray) with an access\n"
	    "                        point named NAME (default vorlix) bridging its air to the\n"
	    "                        cable; air= captures the air (802.11, link type 105);\n"
	    "                        remove= and insert= as for an Ethernet card\n"
	    "  --disk CH:DRV=FILE[,ro]   an ATA disk on the raw image FILE\n"
	    "  --cdrom CH:DRV[=FILE]     an ATAPI CD-ROM drive with the ISO 9660 image FILE\n"
	    "                        (or empty); \",ro\" may follow, the disc is read-only anyway\n"
	    "  --snapshot            writes go to a private copy; the image files stay as they are\n"
	    "  --cdrom-eject TIME    take the disc out of the first CD-ROM drive at TIME\n"
	    "  --cdrom-insert TIME=FILE  put the disc FILE into the first CD-ROM drive at TIME\n"
	    "  --pci-ide SLOT=VENDOR:DEVICE:REV,FILE  a PCI IDE card at bus-0 device SLOT (3-5)\n"
	    "                        with that identity (hexadecimal), both channels native,\n"
	    "                        and an ATA disk on the raw image FILE at its 0:0\n"
	    "  --scsi ID=FILE[,ro]   a SCSI disk at id ID (0-6) on the raw image FILE, on the\n"
	    "                        53c810a that the option puts at bus-0 device 1 (P-5064)\n"
	    "  --ide-fault CH:DRV=FAULT  arm a fault: unc:LBA (reading the sector fails),\n"
	    "                        icrc[:N] (the Nth DMA command ends with an interface CRC\n"
	    "                        error), lost-irq[:N] (the Nth command raises no\n"
	    "                        interrupt), busy[:N] (from the Nth command on the drive\n"
	    "                        stays busy), fault[:N] (the Nth command ends with a\n"
	    "                        device fault); commands count from 1 at power-on\n"
	    "\n"
	    "Exit status: 0 returned to the monitor, 1 usage or image error, 2 an exception\n"
	    "reached the monitor, 3 instruction limit, 4 double fault.\n",
	    f);
}

// getopt_long returns these values for long options. Starting at 256 keeps them apart from
// character codes such as 'h' and from the '?' it returns for an unknown option. A new option
// needs a value here, a row in longopts, a case in main's switch and a line in usage.
enum {
	O_BOARD = 256, O_MEMSIZE, O_ETHADDR, O_BOOTFLAGS, O_ENV, O_RAWARG, O_RAWNOARGS,
	O_RAWENV, O_RAWNOENV, O_NOFPU, O_CPUMHZ, O_CIN, O_COUT, O_DET, O_MAXINSNS,
	O_TRACEEXC, O_LEDTRACE, O_QUIET, O_HELP, O_RTCSTART, O_ISAIRQ, O_IRQSOURCE, O_DEBUGSW,
	O_NET, O_NETRECORD, O_LINKDOWN, O_AUTONEG, O_SROM,
	O_FLOPPY, O_PCCARD, O_DISK, O_CDROM, O_SNAPSHOT, O_CDEJECT, O_CDINSERT, O_IDEFAULT, O_PCIIDE,
	O_CPUPRID, O_CPUCONFIG, O_PEEKATLED, O_LEDBASE, O_BUSERROR, O_POWERFAIL, O_TESTCONTROL,
	O_PRINTEROUT, O_COM2, O_CSCRIPT, O_SCSI,
};

// The flag pointer is null in the rows, which makes getopt_long return the O_ value rather than
// store it somewhere. The all-zero last row ends the table; without it the search would run past
// the array.
const struct option longopts[] = {
	{"board", required_argument, nullptr, O_BOARD},
	{"memsize", required_argument, nullptr, O_MEMSIZE},
	{"ethaddr", required_argument, nullptr, O_ETHADDR},
	{"boot-flags", required_argument, nullptr, O_BOOTFLAGS},
	{"env", required_argument, nullptr, O_ENV},
	{"raw-arg", required_argument, nullptr, O_RAWARG},
	{"raw-no-args", no_argument, nullptr, O_RAWNOARGS},
	{"raw-env", required_argument, nullptr, O_RAWENV},
	{"raw-no-env", no_argument, nullptr, O_RAWNOENV},
	{"no-fpu", no_argument, nullptr, O_NOFPU},
	{"cpu-mhz", required_argument, nullptr, O_CPUMHZ},
	{"console-in", required_argument, nullptr, O_CIN},
	{"console-out", required_argument, nullptr, O_COUT},
	{"console-script", required_argument, nullptr, O_CSCRIPT},
	{"com2", required_argument, nullptr, O_COM2},
	{"deterministic", no_argument, nullptr, O_DET},
	{"max-insns", required_argument, nullptr, O_MAXINSNS},
	{"trace-exceptions", no_argument, nullptr, O_TRACEEXC},
	{"led-trace", required_argument, nullptr, O_LEDTRACE},
	{"quiet", no_argument, nullptr, O_QUIET},
	{"help", no_argument, nullptr, O_HELP},
	{"rtc-start", required_argument, nullptr, O_RTCSTART},
	{"isa-irq", required_argument, nullptr, O_ISAIRQ},
	{"irq-source", required_argument, nullptr, O_IRQSOURCE},
	{"debug-switch", required_argument, nullptr, O_DEBUGSW},
	{"test-control", no_argument, nullptr, O_TESTCONTROL},
	{"net", required_argument, nullptr, O_NET},
	{"net-record", required_argument, nullptr, O_NETRECORD},
	{"link-down", required_argument, nullptr, O_LINKDOWN},
	{"autoneg-delay", required_argument, nullptr, O_AUTONEG},
	{"srom", required_argument, nullptr, O_SROM},
	{"disk", required_argument, nullptr, O_DISK},
	{"cdrom", required_argument, nullptr, O_CDROM},
	{"floppy", required_argument, nullptr, O_FLOPPY},
	{"pccard", required_argument, nullptr, O_PCCARD},
	{"snapshot", no_argument, nullptr, O_SNAPSHOT},
	{"cdrom-eject", required_argument, nullptr, O_CDEJECT},
	{"cdrom-insert", required_argument, nullptr, O_CDINSERT},
	{"ide-fault", required_argument, nullptr, O_IDEFAULT},
	{"pci-ide", required_argument, nullptr, O_PCIIDE},
	{"scsi", required_argument, nullptr, O_SCSI},
	{"cpu-prid", required_argument, nullptr, O_CPUPRID},
	{"cpu-config", required_argument, nullptr, O_CPUCONFIG},
	{"peek-at-led", required_argument, nullptr, O_PEEKATLED},
	{"led-base", required_argument, nullptr, O_LEDBASE},
	{"bus-error", required_argument, nullptr, O_BUSERROR},
	{"power-fail", required_argument, nullptr, O_POWERFAIL},
	{"printer-out", required_argument, nullptr, O_PRINTEROUT},
	{nullptr, 0, nullptr, 0},
};

// Base 0 lets the prefix choose the radix: "0x20" is 32, "010" is 8 and "10" is ten. errno is
// cleared first because strtoull sets it on overflow but does not reset it on success. Empty text
// fails on end == s, and trailing characters, as in "5ms", fail on *end. On failure v keeps its
// old value.
bool parse_u64(const char *s, uint64_t &v)
{
	char *end;
	errno = 0;
	unsigned long long x = std::strtoull(s, &end, 0);
	if (errno || end == s || *end)
		return false;
	v = x;
	return true;
}

// A line driven by a board control: which one, and from when to when (microseconds).
struct LineControl {
	bool isa;
	// For an ISA line this is the number from the option. For a board source it stays unset until
	// main has called find_source on the built machine, which must come before the line's events
	// are scheduled.
	unsigned which;
	std::string source;	// a board source, named until the board is built
	// The default interval starts at once and never ends; UINT64_MAX as the end means that no
	// release event is scheduled.
	uint64_t from_us = 0, to_us = UINT64_MAX;
};

// WHAT[@TIME[-END]]
bool parse_line_control(const char *arg, bool isa, LineControl &c)
{
	std::string s = arg, what = s.substr(0, s.find('@'));
	c.isa = isa;
	uint64_t v;
	if (isa) {
		if (!parse_u64(what.c_str(), v) || v > 15)
			return false;
		c.which = (unsigned)v;
	} else {
		c.source = what;
	}
	if (s.size() == what.size())
		return true;
	std::string when = s.substr(what.size() + 1), end;
	if (size_t dash = when.find('-'); dash != std::string::npos) {
		end = when.substr(dash + 1);
		when = when.substr(0, dash);
		if (!parse_u64(end.c_str(), c.to_us))
			return false;
	}
	return parse_u64(when.c_str(), c.from_us) && c.from_us < c.to_us;
}

// TIME[-END] in microseconds.
bool parse_interval(const std::string &s, uint64_t &from, uint64_t &to)
{
	std::string when = s, end;
	// Set before the dash is looked for, so "500" means from 500 on without end, while "500-900"
	// replaces it with 900. An empty interval such as "500-500" is refused by the final
	// comparison, so an accepted one has from < to.
	to = UINT64_MAX;
	if (size_t dash = when.find('-'); dash != std::string::npos) {
		end = when.substr(dash + 1);
		when = when.substr(0, dash);
		if (!parse_u64(end.c_str(), to))
			return false;
	}
	return parse_u64(when.c_str(), from) && from < to;
}

// CH:DRV, the drive position channel * 2 + drive.
bool parse_position(const std::string &s, unsigned &pos)
{
	if (s.size() != 3 || s[1] != ':' || (s[0] != '0' && s[0] != '1') || (s[2] != '0' && s[2] != '1'))
		return false;
	// "0:1" becomes 1 and "1:0" becomes 2. The result indexes the board's IDE table, and main
	// splits it again with pos / 2 and pos % 2.
	pos = (unsigned)(s[0] - '0') * 2 + (unsigned)(s[2] - '0');
	return true;
}

// An IDE drive option as given, opened once every option is known (--snapshot may come
// after it).
struct DriveOption {
	// The position as parse_position numbers it, 0 to 3. Floppy options reuse this type with the
	// floppy drive number here instead.
	unsigned pos;
	bool cdrom, ro;
	std::string file;
};

bool parse_drive(const char *arg, bool cdrom, DriveOption &d)
{
	std::string s = arg;
	// With no '=', substr takes the whole text as the position, which is how an empty CD-ROM drive
	// is written: "1:0" is accepted for --cdrom and refused for --disk. "1:0=" is refused for
	// both, since an '=' must be followed by a file name.
	size_t eq = s.find('=');
	if (!parse_position(s.substr(0, eq), d.pos))
		return false;
	d.cdrom = cdrom;
	d.ro = false;
	if (eq == std::string::npos)
		return cdrom; // an empty CD-ROM drive
	d.file = s.substr(eq + 1);
	// The suffix is cut only when something stands before it, so "disk.img,ro" becomes a read-only
	// "disk.img", while a bare ",ro" is taken as a file name.
	if (d.file.size() > 3 && d.file.compare(d.file.size() - 3, 3, ",ro") == 0) {
		d.ro = true;
		d.file.resize(d.file.size() - 3);
	}
	return !d.file.empty();
}

// --pci-ide SLOT=VENDOR:DEVICE:REV,FILE
struct PciIdeOption {
	// Slot 0 means that no card was asked for. This works because parse_pci_ide accepts nothing
	// below P5064::FIRST_SLOT, and main tests slot != 0 both to refuse a second card and to decide
	// whether to build one.
	unsigned slot = 0;
	unsigned vendor = 0, product = 0, revision = 0;
	std::string file;
};

bool parse_pci_ide(const char *arg, PciIdeOption &o)
{
	int n = 0;
	// sscanf also returns 4 when the comma after the revision is absent, but then %n is never
	// reached and n stays 0, so both tests are needed. For "3=1234:5678:1,disk.img" n is 14, and
	// the file name starts there. %x stores up to 32 bits, hence the width checks that follow, on
	// which main's narrowing casts rely.
	if (std::sscanf(arg, "%u=%x:%x:%x,%n", &o.slot, &o.vendor, &o.product, &o.revision, &n) != 4 ||
	    n == 0)
		return false;
	if (o.slot < P5064::FIRST_SLOT || o.slot > P5064::LAST_SLOT || o.vendor > 0xffff ||
	    o.product > 0xffff || o.revision > 0xff)
		return false;
	o.file = arg + n;
	return !o.file.empty();
}

bool parse_fault(const char *arg, unsigned &pos, IdeFaults &f)
{
	// Splits the argument twice: "1:0=busy:3" gives position 2, kind "busy" and number 3. The
	// position holds a colon itself, so the '=' has to be found before the colon that separates
	// kind and number.
	std::string s = arg;
	size_t eq = s.find('=');
	if (eq == std::string::npos || !parse_position(s.substr(0, eq), pos))
		return false;
	std::string kind = s.substr(eq + 1), num;
	if (size_t colon = kind.find(':'); colon != std::string::npos) {
		num = kind.substr(colon + 1);
		kind.resize(colon);
	}
	// A count left out means the first command, so "busy" equals "busy:1".
	uint64_t n = 1;
	if (!num.empty() && !parse_u64(num.c_str(), n))
		return false;
	// The number is a sector address here, not a command count, so it has no default, 0 is allowed
	// and the 32-bit limit below does not apply. It is appended to a list, so several bad sectors
	// can be armed on one drive.
	if (kind == "unc") {
		if (num.empty())
			return false;
		f.unc_lbas.push_back(n);
		return true;
	}
	// Commands count from 1, and main takes a zero field to mean that no such fault was asked for,
	// so a count of 0 could not be told from an absent one. The upper limit keeps the cast to
	// unsigned from cutting the value.
	if (n == 0 || n > UINT32_MAX)
		return false;
	unsigned *slot = kind == "icrc" ? &f.icrc_dma : kind == "lost-irq" ? &f.lost_irq
		       : kind == "busy"	  ? &f.busy
		       : kind == "fault"  ? &f.fault
					  : nullptr;
	if (!slot)
		return false;
	*slot = (unsigned)n;
	return true;
}

} // namespace

namespace {

bool
parse_ethaddr(const std::string &a, std::array<uint8_t, 6> &mac, std::string &err)
{
	unsigned b[6];
	char tail;
	// The extra %c catches trailing text: six conversions mean the address ended where it should,
	// while "0:50:64:0:0:1x" yields seven and is refused. Single digits are fine, but %x also
	// reads values such as 100, so the loop checks that each one fits a byte. mac may be partly
	// written when this fails.
	if (std::sscanf(a.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
		&tail) != 6) {
		err = "bad ethaddr " + a;
		return false;
	}
	for (unsigned i = 0; i < 6; i++) {
		if (b[i] > 0xff) {
			err = "bad ethaddr " + a;
			return false;
		}
		mac[i] = (uint8_t)b[i];
	}
	return true;
}

// remove=US / insert=US of a network card: the timed removal and reinsertion.
bool
plug_option(const std::string &o)
{
	return o.rfind("remove=", 0) == 0 || o.rfind("insert=", 0) == 0;
}

bool
parse_plug_time(const std::string &o, uint64_t &remove_us, uint64_t &insert_us, std::string &err)
{
	// plug_option has already matched one of the two prefixes, so the first letter is enough to
	// choose the variable, and both prefixes are seven characters long, which is the offset used
	// below. UINT64_MAX is refused as a time because it stands for an event that was not asked
	// for.
	uint64_t &at = o[0] == 'r' ? remove_us : insert_us;
	if (!parse_u64(o.c_str() + 7, at) || at == UINT64_MAX) {
		err = "bad time " + o;
		return false;
	}
	return true;
}

// The card comes back only after it went.
bool
plug_times_ordered(uint64_t remove_us, uint64_t insert_us, std::string &err)
{
	// Called after the whole option list has been read, so insert= may be written before remove=.
	// With remove=5000, insert=9000 passes while insert=5000 fails, and insert= alone fails
	// because remove_us is still UINT64_MAX.
	if (insert_us != UINT64_MAX && (remove_us == UINT64_MAX || insert_us <= remove_us)) {
		err = "insert= needs an earlier remove=";
		return false;
	}
	return true;
}

// The options after a card's kind, one by one.
std::vector<std::string>
card_options(const std::string &what)
{
	std::vector<std::string> opts;
	size_t comma = what.find(',');
	// Starts at the first comma and so skips the kind: "ne2000,net=none,remove=500" gives
	// "net=none" and "remove=500". Two commas in a row or one at the end give an empty string,
	// which the callers then refuse as unknown. There is no quoting, so a file or network name
	// with a comma in it is split.
	while (comma != std::string::npos) {
		size_t next = what.find(',', comma + 1);
		opts.push_back(what.substr(comma + 1, next == std::string::npos ? std::string::npos
									     : next - comma - 1));
		comma = next;
	}
	return opts;
}

// The options every network card kind takes (net=, remove=/insert=, ethaddr=): 1 when o is
// one and good, -1 with err set when it is one and bad, 0 when it is none of them.
int
parse_cable_option(const std::string &o, NetOptions &cable, std::array<uint8_t, 6> &mac,
    uint64_t &remove_us, uint64_t &insert_us, std::string &err)
{
	bool ok;
	// rfind with position 0 can match only at the start, so it works as a prefix test. net= may
	// come several times, each adding to the same cable, and the offsets 4 and 8 are the lengths
	// of the two prefixes.
	if (o.rfind("net=", 0) == 0)
		ok = parse_net_option(o.substr(4), cable, err);
	else if (plug_option(o))
		ok = parse_plug_time(o, remove_us, insert_us, err);
	else if (o.rfind("ethaddr=", 0) == 0)
		ok = parse_ethaddr(o.substr(8), mac, err);
	else
		return 0;
	return ok ? 1 : -1;
}

// KIND[,net=PEER]...[,ethaddr=XX:XX:XX:XX:XX:XX]: false with err empty when KIND is not
// an Ethernet card kind, with err set for a bad option after one.
bool
parse_net_card(const std::string &what, NetCardSpec &spec, NetOptions &cable, uint64_t &remove_us,
	       uint64_t &insert_us, std::string &err)
{
	// The kind is looked up first: whatever the lookup writes to spec is in place before an
	// ethaddr= option replaces the address. On this early return err is untouched, and main tells
	// an unknown kind from a bad option by that.
	if (!net_card_spec(what.substr(0, what.find(',')), spec))
		return false;
	for (const std::string &o : card_options(what)) {
		const int r = parse_cable_option(o, cable, spec.mac, remove_us, insert_us, err);
		if (r < 0)
			return false;
		if (r == 0) {
			err = "unknown card option " + o;
			return false;
		}
	}
	return plug_times_ordered(remove_us, insert_us, err);
}

// KIND[,net=PEER]...[,ssid=NAME][,air=FILE][,ethaddr=...] for the wireless kinds: the
// access point's name and its air capture besides the cable.
bool
parse_wlan_card(const std::string &what, WlanCardSpec &spec, NetOptions &cable, std::string &air,
    uint64_t &remove_us, uint64_t &insert_us, std::string &err)
{
	if (!wlan_card_spec(what.substr(0, what.find(',')), spec))
		return false;
	for (const std::string &o : card_options(what)) {
		if (o.rfind("ssid=", 0) == 0) {
			spec.ssid = o.substr(5);
			// WlanAp cuts a longer name to 32 bytes without a word, so the length is checked here,
			// where the user can be told.
			if (spec.ssid.size() > 32) {
				err = "network name longer than 32 bytes";
				return false;
			}
			continue;
		}
		// An air= without a file name fails this test, falls through to parse_cable_option, which
		// does not know it, and ends as an unknown card option.
		if (o.rfind("air=", 0) == 0 && o.size() > 4) {
			air = o.substr(4);
			continue;
		}
		const int r = parse_cable_option(o, cable, spec.mac, remove_us, insert_us, err);
		if (r < 0)
			return false;
		if (r == 0) {
			err = "unknown card option " + o;
			return false;
		}
	}
	return plug_times_ordered(remove_us, insert_us, err);
}

} // namespace

int main(int argc, char **argv)
{
	FirmwareOptions fw;
	CpuConfig cpucfg;
	std::string board = "p5064", cin_path, cout_path, led_path, printer_path;
	std::vector<std::string> peeks;
	bool deterministic = false, trace_exc = false, quiet = false;
	uint64_t max_insns = UINT64_MAX, mhz = 100;
	bool rtc_start_given = false;
	int64_t rtc_start = 0;
	bool test_control = false;
	std::string com2_spec = "none", console_script;
	std::vector<LineControl> line_controls;
	std::vector<uint64_t> debug_presses, bus_errors, power_fails;
	bool prid_given = false, config_given = false;
	uint32_t led_base = P4032::DEFAULT_LED_BASE;
	NetOptions net;
	std::vector<std::pair<uint64_t, uint64_t>> link_downs;
	uint64_t autoneg_us = MiiPhy::kDefaultAutonegNs / 1000;
	std::string srom_path;
	std::string err;
	std::vector<DriveOption> drive_opts;
	PciIdeOption pci_ide_opt;
	std::vector<std::pair<unsigned, std::string>> scsi_opts;	// id, FILE[,ro]
	std::vector<DriveOption> floppy_opts;
	// One --pccard option as parsed. At most one of serial, net, scsi and wlan is set, and with
	// none of them set the card is an ATA disk. file is the image for the two disk kinds, peer the
	// far end of a serial card, and cable, remove_us and insert_us belong to the network kinds.
	struct PcCardOption {
		unsigned socket = 0;
		bool serial = false, mem = false, net = false, scsi = false, wlan = false;
		std::string file, peer, air;
		NetCardSpec spec;
		WlanCardSpec wspec;
		NetOptions cable;
		uint64_t remove_us = UINT64_MAX, insert_us = UINT64_MAX;
	};
	std::vector<PcCardOption> pccard_opts;
	std::vector<std::pair<unsigned, IdeFaults>> fault_opts;
	bool snapshot = false;
	std::vector<uint64_t> cd_ejects;
	std::vector<std::pair<uint64_t, std::string>> cd_inserts;

	int c;
	// The loop checks syntax and records choices. Opening images, building the board and attaching
	// peers wait until it is done, so --board, --snapshot and the CPU options work wherever they
	// stand on the command line.
	while ((c = getopt_long(argc, argv, "h", longopts, nullptr)) != -1) {
		uint64_t v;
		switch (c) {
		case O_BOARD: board = optarg; break;
		case O_MEMSIZE:
			// The shift binds tighter than the comparison, so the limit is in megabytes. It also
			// bounds the later memsize_mb << 20: 256 MB becomes 0x10000000, which fits in 32 bits.
			if (!parse_u64(optarg, v) || v == 0 || v > P5064::MAX_RAM >> 20) {
				std::fprintf(stderr, "vorir-sim: memory size must be 1 to %u MB\n",
					     P5064::MAX_RAM >> 20);
				return EXIT_USAGE;
			}
			fw.memsize_mb = (uint32_t)v;
			break;
		case O_ETHADDR: fw.ethaddr = optarg; break;
		case O_BOOTFLAGS: fw.boot_flags = optarg; break;
		case O_ENV:
			if (!std::strchr(optarg, '=')) {
				std::fprintf(stderr, "vorir-sim: --env needs NAME=VALUE\n");
				return EXIT_USAGE;
			}
			fw.env_extra.push_back(optarg);
			break;
		case O_RAWARG:
			// The vector is created by the first entry and then appended to. Having one at all,
			// even an empty one, is what separates a verbatim list from the firmware's own
			// arguments.
			if (!fw.raw_args)
				fw.raw_args.emplace();
			fw.raw_args->push_back(optarg);
			break;
		// emplace() makes a new empty vector, so it drops --raw-arg entries given before it, while
		// later ones are still appended. --raw-no-env does the same for the environment.
		case O_RAWNOARGS: fw.raw_args.emplace(); break;
		case O_RAWENV:
			if (!fw.raw_env)
				fw.raw_env.emplace();
			fw.raw_env->push_back(optarg);
			break;
		case O_RAWNOENV: fw.raw_env.emplace(); break;
		case O_NOFPU: cpucfg.fpu = false; cpucfg.fcr0 = 0; break;
		case O_CPUMHZ:
			if (!parse_u64(optarg, v) || v == 0 || v > 10000) {
				std::fprintf(stderr, "vorir-sim: bad --cpu-mhz\n");
				return EXIT_USAGE;
			}
			mhz = v;
			break;
		case O_CIN: cin_path = optarg; break;
		case O_COUT: cout_path = optarg; break;
		case O_DET: deterministic = true; break;
		case O_MAXINSNS:
			if (!parse_u64(optarg, max_insns)) {
				std::fprintf(stderr, "vorir-sim: bad --max-insns\n");
				return EXIT_USAGE;
			}
			break;
		case O_TRACEEXC: trace_exc = true; break;
		case O_LEDTRACE: led_path = optarg; break;
		case O_PRINTEROUT: printer_path = optarg; break;
		case O_QUIET: quiet = true; break;
		case O_RTCSTART:
			if (!parse_u64(optarg, v) || v > INT64_MAX) {
				std::fprintf(stderr, "vorir-sim: bad --rtc-start\n");
				return EXIT_USAGE;
			}
			rtc_start = (int64_t)v;
			rtc_start_given = true;
			break;
		case O_ISAIRQ:
		case O_IRQSOURCE: {
			LineControl lc;
			if (!parse_line_control(optarg, c == O_ISAIRQ, lc)) {
				std::fprintf(stderr, "vorir-sim: bad --%s %s\n",
					     c == O_ISAIRQ ? "isa-irq" : "irq-source", optarg);
				return EXIT_USAGE;
			}
			line_controls.push_back(lc);
			break;
		}
		case O_TESTCONTROL:
			test_control = true;
			break;
		case O_COM2:
			com2_spec = optarg;
			break;
		case O_CSCRIPT:
			console_script = optarg;
			break;
		case O_DEBUGSW:
		case O_BUSERROR:
		case O_POWERFAIL:
			if (!parse_u64(optarg, v)) {
				std::fprintf(stderr, "vorir-sim: bad --%s\n",
					     c == O_DEBUGSW ? "debug-switch" : c == O_BUSERROR ? "bus-error" : "power-fail");
				return EXIT_USAGE;
			}
			(c == O_DEBUGSW ? debug_presses : c == O_BUSERROR ? bus_errors : power_fails).push_back(v);
			break;
		case O_LEDBASE:
			// Leaves at least 16 bytes above the base, so adding offsets up to 0x10 cannot wrap a
			// 32-bit address.
			if (!parse_u64(optarg, v) || v > UINT32_MAX - 0x10) {
				std::fprintf(stderr, "vorir-sim: bad --led-base\n");
				return EXIT_USAGE;
			}
			led_base = (uint32_t)v;
			break;
		case O_NET:
			if (!parse_net_option(optarg, net, err)) {
				std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
				return EXIT_USAGE;
			}
			break;
		case O_NETRECORD: net.record = optarg; break;
		case O_LINKDOWN: {
			uint64_t from, to;
			if (!parse_interval(optarg, from, to)) {
				std::fprintf(stderr, "vorir-sim: bad --link-down %s\n", optarg);
				return EXIT_USAGE;
			}
			link_downs.emplace_back(from, to);
			break;
		}
		case O_AUTONEG:
			// The limit is one minute; the value is later multiplied by 1000 to get nanoseconds.
			// It is parsed straight into autoneg_us, which keeps its default when the option is
			// not given.
			if (!parse_u64(optarg, autoneg_us) || autoneg_us > 60000000) {
				std::fprintf(stderr, "vorir-sim: bad --autoneg-delay\n");
				return EXIT_USAGE;
			}
			break;
		case O_SROM: srom_path = optarg; break;
		case O_DISK:
		case O_CDROM: {
			DriveOption d;
			if (!parse_drive(optarg, c == O_CDROM, d)) {
				std::fprintf(stderr, "vorir-sim: bad --%s %s (CH:DRV=FILE[,ro], CH and DRV 0 or 1)\n",
					     c == O_CDROM ? "cdrom" : "disk", optarg);
				return EXIT_USAGE;
			}
			for (const DriveOption &o : drive_opts)
				if (o.pos == d.pos) {
					std::fprintf(stderr, "vorir-sim: two drives at IDE position %s\n", optarg);
					return EXIT_USAGE;
				}
			drive_opts.push_back(d);
			break;
		}
		case O_FLOPPY: {
			// N=FILE[,ro], parsed as an IDE position "0:N" would be.
			DriveOption d;
			std::string a = optarg;
			bool ok = a.size() > 2 && a[0] >= '0' && a[0] <= '3' && a[1] == '=';
			if (ok) {
				d.pos = (unsigned)(a[0] - '0');
				d.file = a.substr(2);
				d.cdrom = false;
				d.ro = d.file.size() > 3 && d.file.compare(d.file.size() - 3, 3, ",ro") == 0;
				if (d.ro)
					d.file.resize(d.file.size() - 3);
				ok = !d.file.empty();
			}
			// ok comes first in the condition on purpose: when the text was malformed d.pos has no
			// value yet, and the short circuit keeps it from being read.
			for (const DriveOption &o : floppy_opts)
				ok = ok && o.pos != d.pos;
			if (!ok) {
				std::fprintf(stderr, "vorir-sim: bad --floppy %s (N=FILE[,ro], N 0-3, once each)\n",
					     optarg);
				return EXIT_USAGE;
			}
			floppy_opts.push_back(d);
			break;
		}
		case O_PCCARD: {
			std::string a = optarg;
			// Hides the option code c of the enclosing loop until the end of this case.
			PcCardOption c;
			bool ok = a.size() > 2 && (a[0] == 'A' || a[0] == 'B') && a[1] == '=';
			if (ok) {
				c.socket = a[0] == 'A' ? 0 : 1;
				std::string what = a.substr(2);
				if (what.rfind("ata:", 0) == 0) {
					c.file = what.substr(4);
					c.mem = c.file.size() > 4 &&
						c.file.compare(c.file.size() - 4, 4, ",mem") == 0;
					if (c.mem)
						c.file.resize(c.file.size() - 4);
					ok = !c.file.empty();
				} else if (what.rfind("scsi:", 0) == 0) {
					c.scsi = true;
					c.file = what.substr(5);
					ok = !c.file.empty();
				} else if (what == "serial" || what.rfind("serial:", 0) == 0) {
					c.serial = true;
					c.peer = what == "serial" ? "none" : what.substr(7);
				} else if (parse_wlan_card(what, c.wspec, c.cable, c.air, c.remove_us, c.insert_us, err)) {
					c.wlan = true;
				} else if (!err.empty()) {
					std::fprintf(stderr, "vorir-sim: --pccard %s: %s\n", optarg, err.c_str());
					return EXIT_USAGE;
				} else {
					ok = parse_net_card(what, c.spec, c.cable, c.remove_us, c.insert_us, err);
					c.net = ok;
					if (!ok && !err.empty()) {
						std::fprintf(stderr, "vorir-sim: --pccard %s: %s\n", optarg, err.c_str());
						return EXIT_USAGE;
					}
				}
			}
			// A socket takes one card. Testing ok first means a malformed option is reported as
			// such and is not compared through its default socket 0.
			for (const PcCardOption &o : pccard_opts)
				ok = ok && o.socket != c.socket;
			if (!ok) {
				std::fprintf(stderr, "vorir-sim: bad --pccard %s (A|B=ata:FILE[,mem], A|B=scsi:FILE, "
						     "A|B=serial[:PEER] or A|B=KIND[,net=PEER]..., once each)\n", optarg);
				return EXIT_USAGE;
			}
			pccard_opts.push_back(c);
			break;
		}
		case O_SNAPSHOT: snapshot = true; break;
		case O_CDEJECT:
			if (!parse_u64(optarg, v)) {
				std::fprintf(stderr, "vorir-sim: bad --cdrom-eject %s\n", optarg);
				return EXIT_USAGE;
			}
			cd_ejects.push_back(v);
			break;
		case O_CDINSERT: {
			const char *eq = std::strchr(optarg, '=');
			// Three checks in one: there must be an '=', a file name after it, and a number before
			// it. The temporary string cuts the argument at the '=' and lives until the whole
			// condition has been evaluated, so its c_str() stays valid during the call.
			if (!eq || !eq[1] || !parse_u64(std::string(optarg, (size_t)(eq - optarg)).c_str(), v)) {
				std::fprintf(stderr, "vorir-sim: bad --cdrom-insert %s (TIME=FILE)\n", optarg);
				return EXIT_USAGE;
			}
			cd_inserts.emplace_back(v, eq + 1);
			break;
		}
		case O_SCSI: {
			unsigned id = 0;
			int n = 0;
			// sscanf counts only the %u, so it returns 1 even when the '=' is missing; n == 0
			// reveals that case. For "2=disk.img" n is 2, and the file name starts at that offset.
			if (std::sscanf(optarg, "%u=%n", &id, &n) != 1 || n == 0 || id >= P5064::SCSI_IDS ||
			    optarg[n] == 0) {
				std::fprintf(stderr, "vorir-sim: bad --scsi %s (ID=FILE[,ro], ID 0-6)\n", optarg);
				return EXIT_USAGE;
			}
			for (auto &o : scsi_opts)
				if (o.first == id) {
					std::fprintf(stderr, "vorir-sim: two --scsi disks at id %u\n", id);
					return EXIT_USAGE;
				}
			scsi_opts.emplace_back(id, optarg + n);
			break;
		}
		case O_PCIIDE:
			// The slot test comes first, so a second --pci-ide is refused without overwriting the
			// first card's values.
			if (pci_ide_opt.slot != 0 || !parse_pci_ide(optarg, pci_ide_opt)) {
				std::fprintf(stderr, "vorir-sim: bad --pci-ide %s (one card, SLOT=VENDOR:DEVICE:REV,FILE, "
					     "SLOT 3-5)\n", optarg);
				return EXIT_USAGE;
			}
			break;
		case O_IDEFAULT: {
			unsigned pos;
			IdeFaults f;
			if (!parse_fault(optarg, pos, f)) {
				std::fprintf(stderr, "vorir-sim: bad --ide-fault %s\n", optarg);
				return EXIT_USAGE;
			}
			fault_opts.emplace_back(pos, f);
			break;
		}
		case O_CPUPRID:
		case O_CPUCONFIG:
			if (!parse_u64(optarg, v) || v > UINT32_MAX) {
				std::fprintf(stderr, "vorir-sim: bad --%s\n",
					     c == O_CPUPRID ? "cpu-prid" : "cpu-config");
				return EXIT_USAGE;
			}
			(c == O_CPUPRID ? cpucfg.prid : cpucfg.config) = (uint32_t)v;
			(c == O_CPUPRID ? prid_given : config_given) = true;
			break;
		case O_PEEKATLED: peeks.push_back(optarg); break;
		case O_HELP: case 'h': usage(stdout); return 0;
		default: usage(stderr); return EXIT_USAGE;
		}
	}
	// Exactly one argument must remain after the options, the image. With none or several, the
	// usage text is printed.
	if (optind + 1 != argc) {
		usage(stderr);
		return EXIT_USAGE;
	}
	if (board != "p5064" && board != "p4032") {
		std::fprintf(stderr, "vorir-sim: board %s is not simulated (p5064 and p4032 are)\n",
			     board.c_str());
		return EXIT_USAGE;
	}
	if (board == "p4032") {
		// An R4600 revision 2 with its 16 KB two-way primary caches, no secondary.
		if (!prid_given)
			cpucfg.prid = 0x00002020;
		if (!config_given)
			cpucfg.config = 0x000204b3;
		// The FPU revision follows the board only when there is an FPU, so the 0 that --no-fpu
		// stored in fcr0 is kept.
		if (cpucfg.fpu)
			cpucfg.fcr0 = 0x00002020;
	}
	const char *image_path = argv[optind];
	fw.image_name = image_path;

	int in_fd = STDIN_FILENO, out_fd = STDOUT_FILENO;
	if (!cin_path.empty() && (in_fd = open(cin_path.c_str(), O_RDONLY)) < 0) {
		std::fprintf(stderr, "vorir-sim: %s: %s\n", cin_path.c_str(), std::strerror(errno));
		return EXIT_USAGE;
	}
	if (!cout_path.empty() &&
	    (out_fd = open(cout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)) < 0) {
		std::fprintf(stderr, "vorir-sim: %s: %s\n", cout_path.c_str(), std::strerror(errno));
		return EXIT_USAGE;
	}
	// Checked before the file is opened, because fopen with "wb" would create or empty it for a
	// run that cannot use it.
	if (!printer_path.empty() && board != "p4032") {
		std::fprintf(stderr, "vorir-sim: the %s has no printer port (--printer-out)\n", board.c_str());
		return EXIT_USAGE;
	}
	FILE *printer_file = nullptr;
	if (!printer_path.empty() && !(printer_file = std::fopen(printer_path.c_str(), "wb"))) {
		std::fprintf(stderr, "vorir-sim: %s: %s\n", printer_path.c_str(), std::strerror(errno));
		return EXIT_USAGE;
	}
	FILE *led_file = nullptr;
	if (!led_path.empty() && !(led_file = std::fopen(led_path.c_str(), "w"))) {
		std::fprintf(stderr, "vorir-sim: %s: %s\n", led_path.c_str(), std::strerror(errno));
		return EXIT_USAGE;
	}

	Clock clock(mhz * 1000000);
	// An explicit time wins. Otherwise a deterministic run starts from a fixed date, since reading
	// the host's clock would make two runs with the same inputs differ.
	int64_t rtc_at_start = rtc_start_given ? rtc_start
			     : deterministic   ? Mc146818::kDeterministicStart
					       : (int64_t)std::time(nullptr);
	if (board == "p4032" && (!drive_opts.empty() || !fault_opts.empty() || !cd_ejects.empty() ||
				 !cd_inserts.empty())) {
		std::fprintf(stderr, "vorir-sim: the p4032 has no IDE controller\n");
		return EXIT_USAGE;
	}
	P5064::Options board_opt;
	board_opt.test_control = test_control;
	const Cpu *counted_cpu = nullptr;	// made once the board is
	// The board options need this callback before the CPU exists, so it captures the pointer
	// variable by reference and returns 0 until counted_cpu is set after the Cpu has been made.
	// Capturing by value would freeze the null pointer.
	board_opt.instructions = [&counted_cpu] { return counted_cpu ? counted_cpu->instructions() : 0; };
	board_opt.rtc_start = rtc_at_start;
	int first_cd = -1;
	for (const DriveOption &d : drive_opts) {
		P5064::IdeDriveConfig &cfg = board_opt.ide[d.pos];
		cfg.kind = d.cdrom ? P5064::IdeDriveConfig::Kind::Cdrom : P5064::IdeDriveConfig::Kind::Disk;
		// Keeps the lowest position, not the first on the command line: with --cdrom 1:0 and then
		// --cdrom 0:1 the values are 2 and 1, and first_cd ends as 1. The timed eject and insert
		// events go to that drive.
		if (d.cdrom && (first_cd < 0 || (int)d.pos < first_cd))
			first_cd = (int)d.pos;
		if (d.file.empty())
			continue;
		// A fresh err for each drive, hiding the outer one, so the test below sees only what this
		// image caused. The size check reports through the same string, which is why the test
		// looks at err as well as at the pointer.
		std::string err;
		cfg.image = DiskImage::open(d.file, d.ro || d.cdrom, snapshot, err);
		uint64_t unit = d.cdrom ? AtapiCd::kBlockSize : AtaDisk::kSectorSize;
		if (cfg.image && cfg.image->size() < unit)
			err = d.file + ": the image is smaller than one " + std::to_string(unit) + "-byte block";
		if (!cfg.image || !err.empty()) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
	}
	if (pci_ide_opt.slot != 0) {
		if (board == "p4032") {
			std::fprintf(stderr, "vorir-sim: the p4032 has no PCI slots\n");
			return EXIT_USAGE;
		}
		P5064::PciIdeCard &card = board_opt.pci_ide;
		card.device = pci_ide_opt.slot;
		card.vendor = (uint16_t)pci_ide_opt.vendor;
		card.product = (uint16_t)pci_ide_opt.product;
		card.revision = (uint8_t)pci_ide_opt.revision;
		std::string err;
		card.image = DiskImage::open(pci_ide_opt.file, false, snapshot, err);
		if (card.image && card.image->size() < AtaDisk::kSectorSize)
			err = pci_ide_opt.file + ": the image is smaller than one sector";
		if (!card.image || !err.empty()) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
	}
	for (auto &[id, spec] : scsi_opts) {
		if (board == "p4032") {
			std::fprintf(stderr, "vorir-sim: the p4032 has no SCSI\n");
			return EXIT_USAGE;
		}
		std::string file = spec;
		bool ro = false;
		if (file.size() > 3 && file.compare(file.size() - 3, 3, ",ro") == 0) {
			ro = true;
			file.resize(file.size() - 3);
		}
		std::string err;
		auto img = DiskImage::open(file, ro, snapshot, err);
		if (img && img->size() < 512)
			err = file + ": the image is smaller than one block";
		if (!img || !err.empty()) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
		board_opt.scsi[id] = img;
	}
	for (auto &[pos, f] : fault_opts) {
		P5064::IdeDriveConfig &cfg = board_opt.ide[pos];
		// Needs the drive loop above to have run, since that is what gives a position its kind.
		if (cfg.kind == P5064::IdeDriveConfig::Kind::None) {
			std::fprintf(stderr, "vorir-sim: --ide-fault for IDE position %u:%u, where there is no drive\n",
				     pos / 2, pos % 2);
			return EXIT_USAGE;
		}
		IdeFaults &t = cfg.faults;
		t.unc_lbas.insert(t.unc_lbas.end(), f.unc_lbas.begin(), f.unc_lbas.end());
		// Goes through the count fields by member pointer. A zero field was not named in this
		// option and must not erase one set by an earlier --ide-fault for the same drive, so
		// "busy:3" and "icrc:2" add up, while for a repeated kind the last count stays.
		for (auto m : {&IdeFaults::icrc_dma, &IdeFaults::lost_irq, &IdeFaults::busy, &IdeFaults::fault})
			if (f.*m)
				t.*m = f.*m;
	}
	if (board == "p4032" && !floppy_opts.empty()) {
		std::fprintf(stderr, "vorir-sim: the p4032 has no floppy controller\n");
		return EXIT_USAGE;
	}
	for (const DriveOption &d : floppy_opts) {
		std::string err;
		auto img = DiskImage::open(d.file, d.ro, snapshot, err);
		// The size must match exactly, not just be large enough as for the other images.
		if (img && img->size() != Fdc765::kImageSize)
			err = d.file + ": a 1.44 MB floppy image is " + std::to_string(Fdc765::kImageSize) +
			      " bytes";
		if (!img || !err.empty()) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
		board_opt.floppy[d.pos] = {img, d.ro};
	}
	if (board == "p4032" && !pccard_opts.empty()) {
		std::fprintf(stderr, "vorir-sim: the p4032 has no PC-Card sockets\n");
		return EXIT_USAGE;
	}
	for (const PcCardOption &c : pccard_opts) {
		P5064::PcCardConfig &cfg = board_opt.pccard[c.socket];
		// The network and serial kinds have no image, so they leave the loop early. Their far ends
		// are attached further down, once the board has made the card objects.
		if (c.net) {
			cfg.kind = P5064::PcCardConfig::kNet;
			cfg.net = c.spec;
			continue;
		}
		if (c.wlan) {
			cfg.kind = P5064::PcCardConfig::kWlan;
			cfg.wlan = c.wspec;
			continue;
		}
		if (c.serial) {
			cfg.kind = P5064::PcCardConfig::kSerial;
			continue;
		}
		std::string err;
		cfg.image = DiskImage::open(c.file, false, snapshot, err);
		if (!cfg.image) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
		cfg.kind = c.scsi ? P5064::PcCardConfig::kScsi : P5064::PcCardConfig::kAta;
		cfg.memory_mapped = c.mem;
	}
	// Disc changes by time, where a null image stands for an eject. The images are opened now, so
	// a missing or too small file ends the program before the run and not in the middle of it.
	std::vector<std::pair<uint64_t, std::shared_ptr<DiskImage>>> cd_disc_at;
	if ((!cd_ejects.empty() || !cd_inserts.empty()) && first_cd < 0) {
		std::fprintf(stderr, "vorir-sim: --cdrom-eject and --cdrom-insert need a --cdrom drive\n");
		return EXIT_USAGE;
	}
	for (uint64_t t : cd_ejects)
		cd_disc_at.emplace_back(t, nullptr);
	for (auto &[t, file] : cd_inserts) {
		std::string err;
		auto img = DiskImage::open(file, true, snapshot, err);
		if (img && img->size() < AtapiCd::kBlockSize)
			err = file + ": the image is smaller than one 2048-byte block";
		if (!img || !err.empty()) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
		cd_disc_at.emplace_back(t, img);
	}
	std::unique_ptr<Machine> built;
	// Stays null on the p4032. Code that needs the concrete board tests it or follows a check that
	// has already refused the option for that board.
	P5064 *p5064 = nullptr;
	if (board == "p4032") {
		P4032::Options o;
		o.rtc_start = rtc_at_start;
		o.led_base = led_base;
		o.test_control = test_control;
		auto b = std::make_unique<P4032>(clock, fw.memsize_mb << 20, o);
		if (printer_file)
			b->printer().on_byte = [printer_file](uint8_t c) { std::fputc(c, printer_file); };
		built = std::move(b);
		fw.console_pa = P4032::COM1_BASE;
		fw.console_stride = P4032::LOCAL_STRIDE;
	} else {
		auto b = std::make_unique<P5064>(clock, fw.memsize_mb << 20, board_opt);
		// Taken before the move, after which b is empty. The board object itself does not move, so
		// the pointer stays good as long as built owns it.
		p5064 = b.get();
		built = std::move(b);
	}
	Machine &machine = *built;
	Board &bus = machine.board();
	for (LineControl &lc : line_controls) {
		if (lc.isa && !machine.has_isa()) {
			std::fprintf(stderr, "vorir-sim: the %s has no ISA bus (--isa-irq)\n", board.c_str());
			return EXIT_USAGE;
		}
		// Source names can be checked only here because they belong to the machine. find_source
		// fills in lc.which, which is why this loop takes lc by non-const reference and must run
		// before the scheduling loop.
		if (!lc.isa && !machine.find_source(lc.source, lc.which)) {
			std::fprintf(stderr, "vorir-sim: bad --irq-source %s (the %s has: %s)\n",
				     lc.source.c_str(), board.c_str(), machine.sources_list().c_str());
			return EXIT_USAGE;
		}
	}
	// Multiplying by 1000 would overflow above UINT64_MAX / 1000, so such a time becomes the
	// largest cycle number instead of wrapping round to an early one.
	auto cycle_of_us = [&](uint64_t us) {
		return us > UINT64_MAX / 1000 ? UINT64_MAX : clock.cycles_for_ns(us * 1000);
	};
	for (const LineControl &lc : line_controls) {
		// Holds its own copy of lc, and the event lambdas below copy drive in turn, because they
		// run during the simulation, long after this loop's variables are gone. The machine can be
		// captured by reference since it outlives the run.
		auto drive = [&machine, lc](bool level) {
			if (lc.isa)
				machine.set_isa_line(lc.which, level);
			else
				machine.set_source(lc.which, level);
		};
		machine.at(cycle_of_us(lc.from_us), [drive] { drive(true); });
		if (lc.to_us != UINT64_MAX)
			machine.at(cycle_of_us(lc.to_us), [drive] { drive(false); });
	}
	for (uint64_t us : debug_presses)
		machine.at(cycle_of_us(us), [&machine] { machine.press_debug_switch(); });
	for (uint64_t us : bus_errors)
		machine.at(cycle_of_us(us), [&machine] { machine.raise_bus_error(); });
	for (uint64_t us : power_fails)
		machine.at(cycle_of_us(us), [&machine] { machine.raise_power_fail(); });
	Tulip &nic = machine.tulip();
	nic.phy().set_autoneg_delay_ns(autoneg_us * 1000);
	if (!srom_path.empty()) {
		// One byte more than the ROM holds: a file that is too long then gives n greater than 2 *
		// kWords, without asking for its size. A shorter file is accepted, and rom is cut to the
		// bytes read.
		std::vector<uint8_t> rom(2 * MicrowireEeprom::kWords + 1);
		FILE *f = std::fopen(srom_path.c_str(), "rb");
		size_t n = f ? std::fread(rom.data(), 1, rom.size(), f) : 0;
		if (!f || n > 2 * MicrowireEeprom::kWords) {
			std::fprintf(stderr, "vorir-sim: %s: %s\n", srom_path.c_str(),
				     f ? "larger than the 128-byte serial ROM" : std::strerror(errno));
			if (f)
				std::fclose(f);
			return EXIT_USAGE;
		}
		std::fclose(f);
		rom.resize(n);
		nic.srom().load(rom);
	}
	NetPeer peer(clock, nic);
	if (!peer.open(net, deterministic, err)) {
		std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
		return EXIT_USAGE;
	}
	nic.set_wire(&peer);
	// The controller's link state follows the peer: with no network given the cable counts as
	// unplugged.
	nic.set_cable(peer.plugged());
	bus.add_timed(&peer);
	// One cable per Ethernet card, as --net makes the on-board controller's.
	std::vector<std::unique_ptr<NetPeer>> card_cables;
	// Schedules the removal and the return of one card. p5064 is captured by value and used
	// without a test, so callers must have made sure it is not null, as both loops below do by
	// skipping cards they cannot find.
	auto plug_at = [&](const PcCardOption &c) {
		const unsigned s = c.socket;
		if (c.remove_us != UINT64_MAX)
			machine.at(cycle_of_us(c.remove_us), [p5064, s] { p5064->pccard_plug(s, false); });
		if (c.insert_us != UINT64_MAX)
			machine.at(cycle_of_us(c.insert_us), [p5064, s] { p5064->pccard_plug(s, true); });
	};
	for (const PcCardOption &c : pccard_opts) {
		NetCard *card = c.net && p5064 != nullptr ? p5064->pccard_net(c.socket) : nullptr;
		if (card == nullptr)
			continue;
		// Frames arriving from the peer are handed straight to the card. The card and the bus
		// receive plain pointers to this object, so it is held through a unique_ptr: its address
		// does not change when card_cables grows, and it lives until main returns.
		auto cable = std::make_unique<NetPeer>(clock, [] { return true; },
		    [card](const uint8_t *f, size_t n) { card->receive(f, n); });
		if (!cable->open(c.cable, deterministic, err)) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
		card->set_wire(cable.get());
		bus.add_timed(cable.get());
		card_cables.push_back(std::move(cable));
		plug_at(c);
	}
	// A wireless card's cable is its access point's.
	for (const PcCardOption &c : pccard_opts) {
		WlanCard *card = c.wlan && p5064 != nullptr ? p5064->pccard_wlan(c.socket) : nullptr;
		if (card == nullptr)
			continue;
		// Opened before the card gets its wire, so the capture is ready for the first frame.
		if (!c.air.empty() && !card->ap().open_capture(c.air,
			[&clock, deterministic]() -> uint64_t {
				// Simulated time makes two deterministic runs stamp their captures alike;
				// otherwise the stamps are host time since 1970, in nanoseconds.
				if (deterministic)
					return clock.ns();
				timespec ts;
				clock_gettime(CLOCK_REALTIME, &ts);
				return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
			}, err)) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
		auto cable = std::make_unique<NetPeer>(clock, [] { return true; },
		    [card](const uint8_t *f, size_t n) { card->receive(f, n); });
		if (!cable->open(c.cable, deterministic, err)) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
		card->set_wire(cable.get());
		bus.add_timed(cable.get());
		card_cables.push_back(std::move(cable));
		plug_at(c);
	}
	// Checked after peer.open because only the opened peer knows whether a cable is there.
	if (!link_downs.empty() && !peer.plugged()) {
		std::fprintf(stderr, "vorir-sim: --link-down needs a cable (--net tap:, socket:, replay: or pcap:)\n");
		return EXIT_USAGE;
	}
	for (auto [from, to] : link_downs) {
		machine.at(cycle_of_us(from), [&nic] { nic.set_cable(false); });
		if (to != UINT64_MAX)
			machine.at(cycle_of_us(to), [&nic] { nic.set_cable(true); });
	}
	if (first_cd >= 0) {
		// The cast holds because first_cd was taken from a position configured as a CD-ROM. p5064
		// is not null either, since drive options on the p4032 were refused above. Position 3 is
		// channel 1, drive 1.
		auto *cd = static_cast<AtapiCd *>(p5064->ide_drive((unsigned)first_cd / 2, (unsigned)first_cd % 2));
		for (auto &[us, img] : cd_disc_at)
			machine.at(cycle_of_us(us), [cd, img] {
				if (img)
					cd->insert(img);
				else
					cd->eject();
			});
	}
	ElfImage image;
	// Writes the program into the board's memory, so the board must exist first. image also keeps
	// the symbols that --peek-at-led and the exception reports look up.
	if (!load_elf(image_path, bus.ram, bus.ram_size, image, err)) {
		std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
		return EXIT_USAGE;
	}
	Cpu cpu(bus, clock, cpucfg);
	// From here on the board's instruction callback gives real counts.
	counted_cpu = &cpu;
	Firmware firmware(cpu, bus, image);
	if (!firmware.boot(fw, err)) {
		std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
		return EXIT_USAGE;
	}

	std::unique_ptr<UartHost> console;
	// With a script the far end reads no console input, so in_fd is left unused, but output still
	// goes to out_fd.
	if (!console_script.empty()) {
		std::vector<ScriptLine::Step> steps;
		if (!ScriptLine::load(console_script, steps, err)) {
			std::fprintf(stderr, "vorir-sim: --console-script %s\n", err.c_str());
			return EXIT_USAGE;
		}
		console = std::make_unique<ScriptLine>(clock, std::move(steps), out_fd);
	} else {
		auto term = std::make_unique<HostConsole>(in_fd, out_fd, deterministic);
		// Captures cpu by reference, so the console must not outlive it; the console is destroyed
		// right after the run, while cpu is still alive.
		term->on_quit = [&] { cpu.stop(Stop::Monitor, EXIT_MONITOR); };
		console = std::move(term);
	}
	machine.console().set_host(console.get());
	std::unique_ptr<UartHost> com2_line;
	if (!make_serial_line(com2_spec, clock, deterministic, com2_line, err)) {
		std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
		return EXIT_USAGE;
	}
	// A successful call may still leave no line, so the pointer is tested here and again at
	// shutdown.
	if (com2_line)
		machine.com2().set_host(com2_line.get());
	// Pairs each card's UART with the line it was given, so the end of main can drain and detach
	// them without asking the board again.
	std::vector<std::pair<Uart16550 *, std::unique_ptr<UartHost>>> card_lines;
	for (const PcCardOption &c : pccard_opts) {
		if (!c.serial || p5064 == nullptr)
			continue;
		std::unique_ptr<UartHost> line;
		if (!make_serial_line(c.peer, clock, deterministic, line, err)) {
			std::fprintf(stderr, "vorir-sim: %s\n", err.c_str());
			return EXIT_USAGE;
		}
		Uart16550 *uart = p5064->pccard_uart(c.socket);
		if (line && uart != nullptr) {
			uart->set_host(line.get());
			card_lines.push_back({uart, std::move(line)});
		}
	}
	struct Peek {
		std::string name;
		uint32_t addr;
	};
	std::vector<Peek> peek_at;
	for (const std::string &p : peeks) {
		// Splits SYMBOL+OFFSET: for "table+0x10" the symbol is "table" and off is 16, and without
		// a '+' off stays 0. An offset that is no number and an unknown symbol give the same
		// message.
		std::string name = p.substr(0, p.find('+'));
		uint64_t off = 0;
		uint32_t addr;
		if ((p.find('+') != std::string::npos &&
		     !parse_u64(p.substr(p.find('+') + 1).c_str(), off)) ||
		    !image.symbols.find(name, addr)) {
			std::fprintf(stderr, "vorir-sim: --peek-at-led: no place %s in the image\n",
				     p.c_str());
			return EXIT_USAGE;
		}
		peek_at.push_back({p, addr + (uint32_t)off});
	}
	if (led_file || !peek_at.empty())
		machine.led().on_code = [&](const std::string &code) {
			if (led_file) {
				std::fprintf(led_file, "%s\n", code.c_str());
				// Flushed per code, so the trace is complete up to the last one shown even if the
				// simulator is killed.
				std::fflush(led_file);
			}
			for (const Peek &p : peek_at) {
				// Drops the top three address bits, which select the MIPS segment: 0x80001000 and
				// 0xa0001000 both become 0x1000. The result is at most 0x1fffffff, so pa + 4
				// cannot wrap, and a word not fully inside memory is skipped.
				uint32_t pa = p.addr & 0x1fffffff, w = 0;
				if (pa + 4 > bus.ram_size)
					continue;
				std::memcpy(&w, bus.ram + pa, 4);
				std::fprintf(stderr, "vorir-sim: at LED '%s': %s (0x%08x) = 0x%08x\n",
					     code.c_str(), p.name.c_str(), p.addr, w);
			}
		};
	auto sym = [&](uint32_t a) { return firmware.symbol(a); };
	if (trace_exc)
		cpu.on_exception = [&](Cpu &c, unsigned code) {
			std::string s = sym((uint32_t)c.cp0_read(CP0_EPC));
			std::fprintf(stderr,
				     "vorir-sim: exception %s epc %08x%s%s%s badvaddr %08x status %08x "
				     "cause %08x at %llu\n",
				     exc_name(code), (uint32_t)c.cp0_read(CP0_EPC),
				     s.empty() ? "" : " <", s.c_str(), s.empty() ? "" : ">",
				     (uint32_t)c.cp0_read(CP0_BADVADDR), c.status(), c.cause(),
				     (unsigned long long)c.instructions());
		};

	// Returns when the instruction limit is reached or something stops the CPU, such as on_quit.
	// Everything above must be attached by now, and everything below undoes it.
	Stop why = cpu.run(max_insns);
	// The order is drain, detach, destroy: pending output needs the host still connected, and the
	// UART must lose its pointer before the object behind it goes away. The second serial port and
	// the serial cards follow the same steps.
	machine.console().drain();
	machine.console().set_host(nullptr);
	console.reset();		// the terminal back to normal before any report
	if (com2_line) {
		machine.com2().drain();
		machine.com2().set_host(nullptr);
		com2_line.reset();
	}
	for (auto &[uart, line] : card_lines) {
		uart->drain();
		uart->set_host(nullptr);
		line.reset();
	}
	// The exit status comes from the board; why only chooses what is reported.
	int status = bus.exit_status;
	switch (why) {
	case Stop::Monitor:
		// quiet is looked at only for this normal ending; the reports for the instruction limit, a
		// double fault and a firmware exception are printed regardless.
		if (!quiet)
			std::fprintf(stderr, "vorir-sim: returned to the monitor after %llu instructions\n",
				     (unsigned long long)cpu.instructions());
		break;
	case Stop::Limit:
		std::fprintf(stderr, "vorir-sim: instruction limit reached\n");
		cpu.dump(stderr, sym);
		break;
	case Stop::DoubleFault:
		std::fprintf(stderr, "vorir-sim: double fault: the exception handler faulted at its entry\n");
		cpu.dump(stderr, sym);
		break;
	case Stop::FirmwareException:
		cpu.dump(stderr, sym);
		break;
	case Stop::None:
		break;
	}
	if (led_file)
		std::fclose(led_file);
	// Printer bytes are not flushed one by one, so closing the file is what writes out the last of
	// them.
	if (printer_file)
		std::fclose(printer_file);
	return status;
}
