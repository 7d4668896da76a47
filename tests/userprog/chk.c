/*
 * The stack checker: argv {"chk", "a", "bb"}, envp {"X=1"}, no interpreter. Exits with
 * the number of the first failed check, 0 if none.
 */
typedef unsigned int u32;

u32 data_word = 0x11223344;
u32 bss_word;

static int
streq(const char *a, const char *b)
{
	while (*a != 0 && *a == *b)
		a++, b++;
	return *a == *b;
}

int
main(u32 *sp, u32 *ps)
{
	u32 argc = sp[0];
	char **argv = (char **)(sp + 1);
	if (argc != 3)
		return 1;
	if (!streq(argv[0], "chk") || !streq(argv[1], "a") || !streq(argv[2], "bb") ||
	    argv[3] != 0)
		return 2;
	char **envp = argv + argc + 1;
	if (!streq(envp[0], "X=1") || envp[1] != 0)
		return 3;
	u32 *aux = (u32 *)(envp + 2);
	if (aux[0] != 0 || aux[1] != 0)
		return 4;
	if ((u32)ps != 0x7fffeff0u)
		return 5;
	if (ps[0] != (u32)argv || ps[1] != 3 || ps[2] != (u32)envp || ps[3] != 1)
		return 6;
	if (data_word != 0x11223344u || bss_word != 0)
		return 7;
	return 0;
}
