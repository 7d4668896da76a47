/* The build's volume manifests, read by the file-system programs. */
#include "manifest.h"

int
man_load(const char *file, char *text, size_t size, char **lines, int max)
{
	int fd = open(file, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return -1;
	size_t n = 0;
	ssize_t r;
	while (n < size - 1 && (r = read(fd, text + n, size - 1 - n)) > 0)
		n += (size_t)r;
	close(fd);
	/* A file of exactly size - 1 bytes fails too, since a full buffer may hold only part of it. */
	CHECK(n < size - 1);
	if (n >= size - 1)
		return -1;
	text[n] = '\0';
	int count = 0;
	/* A final newline adds no empty line, and lines past max are dropped silently. */
	for (char *p = text; *p != '\0' && count < max;) {
		lines[count++] = p;
		char *e = strchr(p, '\n');
		if (e == NULL)
			break;
		*e = '\0';
		p = e + 1;
	}
	return count;
}

int
man_fields(const char *line, char *copy, size_t size, char **f, int max)
{
	size_t n = strlen(line);
	if (n >= size)
		return 0;
	memcpy(copy, line, n + 1);
	int k = 0;
	/* Adjacent tabs give empty fields; field number max still ends at its tab, losing the rest. */
	for (char *p = copy; k < max;) {
		f[k++] = p;
		char *s = strchr(p, '\t');
		if (s == NULL)
			break;
		*s = '\0';
		p = s + 1;
	}
	return k;
}

u32
man_number(const char *s, int base)
{
	u32 v = 0;
	for (;; s++) {
		int d = (*s >= '0' && *s <= '9') ? *s - '0' :
		    (*s >= 'a' && *s <= 'f') ? *s - 'a' + 10 : -1;
		/* "1f" gives 31 in base 16 but 1 in base 10. */
		if (d < 0 || d >= base)
			return v;
		v = v * (u32)base + (u32)d;
	}
}
