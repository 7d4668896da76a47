// The test image's main: in place of the machine-independent start-up, run the target
// cases on the board just brought up by mach_init and report "N passed, N failed".
#include "ktest.h"
#include "kern/reboot.h"

void quad_tables(int *);
void quad_digest(int *);
void string_memory(int *);
void string_text(int *);
void machine_tests(int *);
void pool_invariants(int *);
void crypto_ciphers(int *);
void crypto_digests(int *);
void pci_enumeration(int *);

KERNEL_BEGIN
KERNEL_ASMLINKAGE int zlib_probe_roundtrip(void);
KERNEL_END

static void zlib_roundtrip(int *failures) { KT_CHECK_EQ(zlib_probe_roundtrip(), 0); }

namespace {

const ktest::Case cases[] = {
	{ "quad_tables", quad_tables },
	{ "quad_digest", quad_digest },
	{ "string_memory", string_memory },
	{ "string_text", string_text },
	{ "machine", machine_tests },
	{ "pool_invariants", pool_invariants },
	{ "zlib_roundtrip", zlib_roundtrip },
	{ "crypto_ciphers", crypto_ciphers },
	{ "crypto_digests", crypto_digests },
	{ "pci_enumeration", pci_enumeration },
};

} // namespace

KERNEL_ASMLINKAGE void main(void);

void
main(void)
{
	int passed = 0, failed = 0;

	printf("target tests\n");
	for (const ktest::Case &c : cases) {
		int failures = 0;
		c.fn(&failures);
		printf("%s %s\n", failures ? "FAIL" : "ok  ", c.name);
		if (failures)
			failed++;
		else
			passed++;
	}
	printf("%d passed, %d failed\n", passed, failed);
	cpu_reboot(RB_HALT, nullptr);
}
