/* unsetenv: removes every definition of a name from the environment. */
#include "c-compat/compat.h"

LIBC_BEGIN

/* Closes the gap at environ[slot], the terminating null moving down with the rest. */
static void environ_remove(int slot)
{
	for (char **p = &environ[slot];; p++) {
		if ((*p = p[1]) == nullptr)
			break;
	}
}

int __unsetenv13(const char *name)
{
	if (name == nullptr || *name == '\0' || strchr(name, '=') != nullptr) {
		*__errno() = EINVAL;
		return -1;
	}

	__libc_rwlock_wrlock(&__environ_lock);
	int slot;
	while (__findenv(name, &slot) != nullptr)
		environ_remove(slot);
	__libc_rwlock_unlock(&__environ_lock);
	return 0;
}

LIBC_END
