/*
 * The stack checker: argv {"chk", "a", "bb"}, envp {"X=1"}. Built three ways: plain (no
 * auxiliary vector but its closing pair), with the interpreter (-DVARIANT_INTERP: the
 * twelve pairs), and as a script's interpreter (-DVARIANT_SCRIPT: the arguments a
 * script "#!/t/uchks -x -e" at /t/s gets). Exits with the number of the first failed
 * check, 0 if none.
 */
typedef unsigned int u32;

extern char __start[];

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
#ifdef VARIANT_SCRIPT
	static const char *const want[] = {"/t/uchks", "-x -e", "/t/s", "a", "bb"};
#else
	static const char *const want[] = {"chk", "a", "bb"};
#endif
	const u32 nwant = sizeof(want) / sizeof(want[0]);
	if (argc != nwant)
		return 1;
	for (u32 i = 0; i < nwant; i++)
		if (!streq(argv[i], want[i]))
			return 2;
	if (argv[argc] != 0)
		return 2;
	char **envp = argv + argc + 1;
	if (!streq(envp[0], "X=1") || envp[1] != 0)
		return 3;
	u32 *aux = (u32 *)(envp + 2);
#ifdef VARIANT_INTERP
	/* AT_PHDR, AT_PHENT 32, AT_PHNUM, AT_PAGESZ 4096, AT_BASE, AT_FLAGS 0, AT_ENTRY, ids. */
	if (aux[0] != 3 || aux[2] != 4 || aux[3] != 32 || aux[4] != 5 || aux[6] != 6 ||
	    aux[7] != 4096 || aux[8] != 7 || aux[9] == 0 || aux[10] != 8 || aux[11] != 0 ||
	    aux[12] != 9 || aux[13] != (u32)__start || aux[14] != 2000 || aux[22] != 0 ||
	    aux[23] != 0)
		return 4;
#else
	if (aux[0] != 0 || aux[1] != 0)
		return 4;
#endif
	if ((u32)ps != 0x7fffeff0u)
		return 5;
	if (ps[0] != (u32)argv || ps[1] != argc || ps[2] != (u32)envp || ps[3] != 1)
		return 6;
	if (data_word != 0x11223344u || bss_word != 0)
		return 7;
	return 0;
}
