/* The firmware's entry conventions: a0 = argc, a1 = argv, a2 = envp, all in physical page
 * 0 above the exception vectors, interrupts off and BEV set; prints what it was given so
 * that each test run can check the vector and environment it asked for. */
#include "rt/rt.h"

extern uint32_t fw_sp, fw_ra;

static int in_area(const void *p)
{
	uint32_t a = (uint32_t)p;
	return a >= 0x80000200 && a < 0x80001000;
}

static void check_list(char **list)
{
	CHECK(in_area(list));
	for (; *list; list++) {
		CHECK(in_area(*list));
		const char *s = *list;
		while (*s)
			s++;
		CHECK(in_area(s));
	}
}

int main(int argc, char **argv, char **envp)
{
	uint32_t st = MFC0(12);
	CHECK(st & 0x00400000);			/* BEV */
	CHECK_EQ(st & 0x7, 0);			/* IE, EXL, ERL clear */
	CHECK_EQ(st & 0x18, 0);			/* kernel mode */
	CHECK_EQ(fw_ra, 0xbfc00000);		/* returning ends the run */
	CHECK(fw_sp < 0x80100000 && fw_sp >= 0x80001000);
	check_list(argv);
	check_list(envp);
	puts_("argc=");
	putdec(argc);
	putch('\n');
	for (int i = 0; i < argc; i++) {
		puts_("argv[");
		putdec(i);
		puts_("]=");
		puts_(argv[i]);
		putch('\n');
	}
	CHECK(argv[argc] == 0);
	for (char **e = envp; *e; e++) {
		puts_("env ");
		puts_(*e);
		putch('\n');
	}
	puts_("end\n");
	return 0;
}
