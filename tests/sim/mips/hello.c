/* The smallest program: console output and a clean return to the monitor. */
#include "rt/rt.h"

int main(int argc, char **argv, char **envp)
{
	puts_("hello from the simulated board\n");
	return 0;
}
