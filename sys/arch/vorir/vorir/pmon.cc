// The firmware's environment and boot arguments.
#include "kern/systm.h"
#include "vorir/pmon.h"

KERNEL_BEGIN

char **pmon_envp;

namespace {

int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool prefix_nocase(const char *entry, const char *name, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (entry[i] == '\0' || lower((unsigned char)entry[i]) != lower((unsigned char)name[i]))
			return false;
	return true;
}

int hexval(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = lower(c);
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

/* Boot-flag letters and the boothowto bits they set. */
struct BootFlag { char letter; int bits; };
constexpr BootFlag kBootFlags[] = {
	{ 'd', 0x40 },		/* enter the debugger at the end of start-up */
	{ 'h', 0x8 },		/* halt instead of rebooting */
	{ 'n', 0x1 },		/* ask for the root device and init path */
	{ 'q', 0x10000 },	/* quiet */
	{ 's', 0x2 },		/* single user */
	{ 'v', 0x20000 },	/* verbose */
};

} // namespace

void
pmon_init(char **envp)
{
	if (pmon_envp == nullptr)
		pmon_envp = envp;
}

const char *
pmon_getenv(const char *name)
{
	if (pmon_envp == nullptr)
		return nullptr;
	size_t n = strlen(name);
	for (char **e = pmon_envp; *e != nullptr; e++)
		if (prefix_nocase(*e, name, n) && (*e)[n] == '=')
			return *e + n + 1;
	return nullptr;
}

int
vorir_parse_bootflags(int argc, char **argv)
{
	int howto = 0;
	if (argc < 2 || argv == nullptr || argv[1] == nullptr)
		return 0;
	for (const char *p = argv[1]; *p != '\0'; p++) {
		if (*p == '-')
			continue;
		bool known = false;
		for (const BootFlag &f : kBootFlags)
			if (f.letter == *p) {
				howto |= f.bits;
				known = true;
			}
		if (!known)
			printf("Unrecognized boto flag '%c'.\n", *p);
	}
	return howto;
}

bool
vorir_parse_ethaddr(const char *s, uint8_t ea[6])
{
	uint8_t out[6];
	for (int i = 0; i < 6; i++) {
		int hi = hexval((unsigned char)s[0]);
		if (hi < 0)
			goto bad;
		int v = hi;
		s++;
		int lo = hexval((unsigned char)s[0]);
		if (lo >= 0) {
			v = v * 16 + lo;
			s++;
		}
		out[i] = (uint8_t)v;
		/* Any one character that cannot continue the number separates it from the next. */
		if (i < 5) {
			if (*s == '\0' || hexval((unsigned char)*s) >= 0)
				goto bad;
			s++;
		}
	}
	if (*s != '\0')
		goto bad;
	memcpy(ea, out, 6);
	return true;
bad:
	memset(ea, 0, 6);
	return false;
}

u_long
vorir_memsize(const char *value, u_long min_bytes)
{
	u_long v = strtoul(value, nullptr, 0);
	u_long bytes;
	if (v < 1024) {
		bytes = v * 1048576;
		printf("Memory size: 0x%08lx (0x%08lx)\n", bytes, v);
	} else {
		bytes = v;
		printf("Memory size: 0x%08lx\n", bytes);
	}
	if (bytes == 0 || bytes < min_bytes || bytes > VORIR_MAX_MEMSIZE)
		return 0;
	return bytes;
}

KERNEL_END
