// Weak stand-ins of the services autoconfiguration, the disk registry and root
// selection use from subsystems that are not linked into a test: the board's
// configuration hooks, the clock start, the console line reader, the file-system and
// interface lists (buffer completion is in standin_bio.cc).
// A test that needs other behaviour defines the routine itself.
#include <cstring>
#include <string>

#include "host.h"

namespace vx {
#define WEAK __attribute__((weak))
struct device;
struct propdb;

WEAK void cpu_configure(void) {}
WEAK void device_register(struct device *, void *) {}
WEAK void initclocks(void) {}
WEAK void twiddle(void) {}
WEAK int aprint_get_error_count(void) { return 0; }

/* A distinct non-null handle: autoconfiguration only stores it. */
WEAK struct propdb *propdb_create(const char *)
{
	static char db;
	return reinterpret_cast<struct propdb *>(&db);
}

/* Reads one line of the scripted console input, echoing it; the newline is dropped. */
WEAK int cngetsn(char *cp, int size)
{
	int len = 0;
	for (;;) {
		int c = vxhost::console_getc();
		if (c < 0) {
			if (len == 0)
				throw vxhost::Panic("cngetsn: console input exhausted");
			break;
		}
		if (c == '\n' || c == '\r')
			break;
		if (len < size - 1) {
			cp[len++] = (char)c;
			vxhost::console() += (char)c;
		}
	}
	cp[len] = '\0';
	vxhost::console() += '\n';
	return len;
}

/* No file-system types and no interfaces. */
typedef int (*mountroot_t)(void);
WEAK bool vfs_rootmount_lookup(const char *, mountroot_t *) { return false; }
WEAK const char *vfs_rootmount_name(mountroot_t) { return nullptr; }
WEAK void vfs_rootmount_foreach(void (*)(const char *)) {}
WEAK const char *if_first_broadcast_name(void) { return nullptr; }



} // namespace vx
