/*
 * Loadable modules through /dev/lkm: a system-call module, built as a relocatable
 * object, linked here to the text address the kernel reserves (with the kernel symbol
 * values the build took from the image), loaded in pieces and made ready. Its slot then
 * answers 42 plus the argument; a second copy is refused; unloading gives the slot back
 * to "no such call"; and a program that is not root gets EPERM even on an open device.
 */
#include "u.h"
#include "lkm_module.h"

#define SIGSYS 12
#define EPROGMISMATCH 75

#define LMRESERV 0xc0244b04u
#define LMLOADBUF 0x80084b01u
#define LMUNRESRV 0x20004b02u
#define LMREADY 0x80044b03u
#define LMUNLOAD 0xc00c4b0au
#define LMSTAT 0xc03c4b0bu

struct lmc_resrv {
	u32 size, name;
	int slot;
	u32 addr, unused1, sym_size, unused2, sym_symsize, sym_addr;
};
struct lmc_loadbuf {
	u32 cnt;
	const void *data;
};
struct lmc_unload {
	int id;
	const char *name;
	int status;
};
struct lmc_stat {
	int id;
	char name[32];
	int offset, type;
	u32 area, size, private_;
	int ver;
};

/* The module slot's call, with errno as the generated stubs set it. */
long lkm_slot210(long);
__asm__(".set push\n.set reorder\n.text\n.globl lkm_slot210\nlkm_slot210:\n"
    "\tli $2, 210\n\tsyscall\n\tbnez $7, 1f\n\tjr $31\n"
    "1:\tsw $2, errno\n\tli $2, -1\n\tjr $31\n.set pop\n");

/* ELF32, little-endian, as the cross compiler writes relocatable objects. */
struct ehdr {
	u8 ident[16];
	unsigned short type, machine;
	u32 version, entry, phoff, shoff, flags;
	unsigned short ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct shdr {
	u32 name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
struct sym {
	u32 name, value, size;
	u8 info, other;
	unsigned short shndx;
};
struct rel {
	u32 offset, info;
};

#define SHT_SYMTAB 2
#define SHT_NOBITS 8
#define SHT_REL 9
#define SHF_ALLOC 0x2
#define SHN_ABS 0xfff1
#define R_MIPS_NONE 0
#define R_MIPS_32 2
#define R_MIPS_26 4
#define R_MIPS_HI16 5
#define R_MIPS_LO16 6
#define MAXSECT 64

static u8 image[16384] __attribute__((aligned(8)));
static u32 sect_off[MAXSECT];	/* each allocated section's place in the image */
static int sect_alloc[MAXSECT];

static const struct ehdr *
obj(void)
{
	return (const struct ehdr *)module_obj;
}

static const struct shdr *
section(int i)
{
	return (const struct shdr *)(module_obj + obj()->shoff) + i;
}

/* The image's size: allocated sections in order, each at its alignment. */
static u32
lay_out(void)
{
	u32 end = 0;
	for (int i = 0; i < obj()->shnum && i < MAXSECT; i++) {
		const struct shdr *s = section(i);
		sect_alloc[i] = (s->flags & SHF_ALLOC) != 0 && s->size != 0;
		if (!sect_alloc[i])
			continue;
		u32 a = s->addralign ? s->addralign : 1;
		end = (end + a - 1) & ~(a - 1);
		sect_off[i] = end;
		end += s->size;
	}
	return end;
}

static const struct shdr *
symtab(void)
{
	for (int i = 0; i < obj()->shnum; i++)
		if (section(i)->type == SHT_SYMTAB)
			return section(i);
	return 0;
}

/* A symbol's address once the image is at base; 0 with *ok cleared if it has none. */
static u32
sym_value(u32 index, u32 base, int *ok)
{
	const struct shdr *st = symtab();
	const struct sym *s = (const struct sym *)(module_obj + st->offset) + index;
	const char *names = (const char *)module_obj + section((int)st->link)->offset;
	if (s->shndx == 0) {
		for (const struct kernel_sym *k = kernel_syms; k->name != 0; k++)
			if (strcmp(k->name, names + s->name) == 0)
				return k->value;
		dprintf(1, "  no kernel symbol %s\n", names + s->name);
		*ok = 0;
		return 0;
	}
	if (s->shndx == SHN_ABS)
		return s->value;
	if (s->shndx >= MAXSECT || !sect_alloc[s->shndx]) {
		*ok = 0;
		return 0;
	}
	return base + sect_off[s->shndx] + s->value;
}

static u32
rd(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

static void
wr(u8 *p, u32 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
	p[2] = (u8)(v >> 16);
	p[3] = (u8)(v >> 24);
}

/* The module's sections at base with every relocation applied: 0 on success. */
static int
link_at(u32 base, u32 size)
{
	memset(image, 0, size);
	for (int i = 0; i < obj()->shnum && i < MAXSECT; i++)
		if (sect_alloc[i] && section(i)->type != SHT_NOBITS)
			memcpy(image + sect_off[i], module_obj + section(i)->offset, section(i)->size);
	int ok = 1;
	for (int i = 0; i < obj()->shnum; i++) {
		const struct shdr *rs = section(i);
		if (rs->type != SHT_REL || rs->info >= MAXSECT || !sect_alloc[rs->info])
			continue;
		const struct rel *r = (const struct rel *)(module_obj + rs->offset);
		u32 n = rs->size / sizeof(struct rel);
		u32 hi_at[16], hi_sym = 0;
		int his = 0;
		for (u32 j = 0; j < n; j++) {
			u32 type = r[j].info & 0xff, symi = r[j].info >> 8;
			u32 where = sect_off[rs->info] + r[j].offset;
			u8 *p = image + where;
			u32 pc = base + where;
			u32 s = sym_value(symi, base, &ok);
			u32 ins = rd(p);
			switch (type) {
			case R_MIPS_NONE:
				break;
			case R_MIPS_32:
				wr(p, ins + s);
				break;
			case R_MIPS_26: {
				u32 target = s + ((ins & 0x3ffffff) << 2);
				if ((target & 0xf0000000u) != ((pc + 4) & 0xf0000000u))
					ok = 0;
				wr(p, (ins & 0xfc000000u) | ((target >> 2) & 0x3ffffff));
				break;
			}
			case R_MIPS_HI16:
				/* Its addend is completed by the next LO16 of the same symbol. */
				if (his == 16 || (his > 0 && hi_sym != symi))
					ok = 0;
				else
					hi_at[his++] = where;
				hi_sym = symi;
				break;
			case R_MIPS_LO16: {
				int lo = (short)(ins & 0xffff);
				for (int h = 0; h < his; h++) {
					u8 *hp = image + hi_at[h];
					u32 hins = rd(hp);
					u32 v = s + ((hins & 0xffff) << 16) + (u32)lo;
					wr(hp, (hins & 0xffff0000u) | (((v + 0x8000) >> 16) & 0xffff));
				}
				if (his > 0 && hi_sym != symi)
					ok = 0;
				his = 0;
				wr(p, (ins & 0xffff0000u) | ((s + (u32)lo) & 0xffff));
				break;
			}
			default:
				dprintf(1, "  relocation type %u\n", type);
				ok = 0;
			}
		}
		if (his != 0)
			ok = 0;
	}
	return ok ? 0 : -1;
}

static u32
entry_offset(void)
{
	const struct shdr *st = symtab();
	const struct sym *s = (const struct sym *)(module_obj + st->offset);
	const char *names = (const char *)module_obj + section((int)st->link)->offset;
	for (u32 i = 0; i < st->size / sizeof(struct sym); i++)
		if (strcmp(names + s[i].name, "sysmod_entry") == 0 && s[i].shndx < MAXSECT)
			return sect_off[s[i].shndx] + s[i].value;
	return 0xffffffffu;
}

/* Reserve, link, copy and make ready: the ready request's result (errno on failure). */
static int
load(int fd)
{
	struct lmc_resrv r;
	memset(&r, 0, sizeof r);
	r.size = lay_out();
	if (ioctl(fd, LMRESERV, &r) != 0)
		return errno;
	CHECK(r.addr >= 0xc0000000u);
	CHECK_EQ(link_at(r.addr, r.size), 0);
	/* A short first piece, so that the text is still loading when complete. */
	u32 done = 0, n = 64;
	while (done < r.size) {
		if (n > r.size - done)
			n = r.size - done;
		struct lmc_loadbuf b = {n, image + done};
		if (ioctl(fd, LMLOADBUF, &b) != 0)
			return errno;
		done += n;
		n = 512;
	}
	u32 entry = r.addr + entry_offset();
	return ioctl(fd, LMREADY, &entry) == 0 ? 0 : errno;
}

static volatile int sigsys_seen;

static void
on_sigsys(int sig)
{
	(void)sig;
	sigsys_seen++;
}

static void
status(int fd)
{
	struct lmc_stat st;
	memset(&st, 0, sizeof st);
	st.id = -1;
	strcpy(st.name, "sysmod");
	CHECK_EQ(ioctl(fd, LMSTAT, &st), 0);
	CHECK_EQ(st.id, 0);
	CHECK(strcmp(st.name, "sysmod") == 0);
	CHECK_EQ(st.offset, 210);
	CHECK_EQ(st.type, 0);
	CHECK_EQ(st.ver, 2);
	CHECK(st.area >= 0xc0000000u);
	CHECK(st.private_ >= st.area);
	/* The same module by its id. */
	struct lmc_stat by_id;
	memset(&by_id, 0, sizeof by_id);
	CHECK_EQ(ioctl(fd, LMSTAT, &by_id), 0);
	CHECK(strcmp(by_id.name, "sysmod") == 0);
	CHECK_EQ(by_id.area, st.area);
}

/* A program that drops root keeps the open device but may not use it. */
static void
not_root(int fd)
{
	pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		if (setuid(1) != 0)
			_exit(90);
		struct lmc_resrv r;
		memset(&r, 0, sizeof r);
		r.size = 4096;
		if (ioctl(fd, LMRESERV, &r) != -1 || errno != EPERM)
			_exit(91);
		struct lmc_unload u = {0, 0, 0};
		if (ioctl(fd, LMUNLOAD, &u) != -1 || errno != EPERM)
			_exit(92);
		/* Status stays open to everyone. */
		struct lmc_stat st;
		memset(&st, 0, sizeof st);
		if (ioctl(fd, LMSTAT, &st) != 0 || strcmp(st.name, "sysmod") != 0)
			_exit(93);
		_exit(0);
	}
	int wstatus = -1;
	CHECK_EQ(waitpid(pid, &wstatus, 0), pid);
	CHECK(WIFEXITED(wstatus));
	CHECK_EQ(WEXITSTATUS(wstatus), 0);
}

/* The symbol values are the P-5064 image's: any other kernel would run wild. */
static int
p5064_kernel(void)
{
	char model[64];
	size_t len = sizeof(model);
	int mib[2] = {6, 2};	/* hw.model */
	if (sysctl(mib, 2, model, &len, NULL, 0) != 0)
		return 0;
	for (size_t i = 0; model[i] != '\0' && i + 6 <= len; i++)
		if (strncmp(model + i, "P-5064", 6) == 0)
			return 1;
	return 0;
}

int
main(void)
{
	if (!p5064_kernel())
		u_skip("the module is linked for the P-5064 image");
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_sigsys;
	sigemptyset(&sa.sa_mask);
	CHECK_EQ(sigaction(SIGSYS, &sa, NULL), 0);
	/* Before the module: the slot is no call at all. */
	CHECK_EQ(lkm_slot210(5), -1);
	CHECK_EQ(errno, ENOSYS);
	CHECK_EQ(sigsys_seen, 1);

	int fd = open("/dev/lkm", O_RDWR);
	CHECK(fd >= 0);
	if (fd < 0)
		u_done();
	CHECK(obj()->shnum > 0 && obj()->shnum <= MAXSECT && symtab() != 0);
	CHECK_EQ(load(fd), 0);
	CHECK_EQ(lkm_slot210(5), 47);
	CHECK_EQ(lkm_slot210(-42), 0);
	status(fd);
	/* A second copy of the same system-call module. */
	CHECK_EQ(load(fd), EEXIST);
	not_root(fd);

	struct lmc_unload u = {-1, "sysmod", 0};
	CHECK_EQ(ioctl(fd, LMUNLOAD, &u), 0);
	CHECK_EQ(ioctl(fd, LMUNLOAD, &u), -1);
	CHECK_EQ(errno, ENOENT);
	CHECK_EQ(lkm_slot210(5), -1);
	CHECK_EQ(errno, ENOSYS);
	CHECK_EQ(sigsys_seen, 2);
	/* The device is free again for the next opener. */
	CHECK_EQ(close(fd), 0);
	fd = open("/dev/lkm", O_RDWR | O_NONBLOCK);
	CHECK(fd >= 0);
	CHECK_EQ(close(fd), 0);
	u_done();
}
