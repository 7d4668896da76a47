/*
 * The executable-format switch: the built-in formats and the ordered list execve tries,
 * rebuilt whenever a module adds or removes a format.
 */
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/exec_elf.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/systm.h"

// Keeps the list of executable formats as an array of pointers in the order they are to be tried.
// Built-in rows come from a constant table and module formats from a linked list; each rebuild
// sorts both by priority into a fresh array, then replaces the old one along with its count and
// the largest header size. exec_init(1) must run first, as it sets up the lock and registers the
// built-in emulations. Adding or removing a format changes the module list under an exclusive
// guard and then rebuilds through exec_init(0).
KERNEL_BEGIN

/*
 * The built-in formats. Row 0 never becomes a running program's format: a script succeeds
 * only by loading its interpreter, whose row is recorded.
 */
const struct execsw execsw_builtin[] = {
	{ MAXINTERPHDR, exec_script_makecmds, nullptr, nullptr, EXECSW_PRIO_ANY, 0, nullptr,
	  nullptr, nullptr, exec_setup_stack },
	{ sizeof(struct Elf32_Ehdr), exec_elf32_makecmds, vorlix_elf32_probe, &emul_vorlix,
	  EXECSW_PRIO_ANY, 2 * ELF_AUX_ENTRIES, elf32_copyargs, nullptr, coredump_elf32,
	  exec_setup_stack },
	{ sizeof(struct Elf32_Ehdr), exec_elf32_makecmds, nullptr, &emul_vorlix,
	  EXECSW_PRIO_LAST, 2 * ELF_AUX_ENTRIES, elf32_copyargs, nullptr, coredump_elf32,
	  exec_setup_stack },
};
const int nexecs_builtin = sizeof(execsw_builtin) / sizeof(execsw_builtin[0]);

const struct execsw **execsw;
int nexecs;
u_int exec_maxhdrsz;

namespace {

/* Formats added by modules, newest first. */
struct exec_entry {
	ListEntry<exec_entry>	ex_list;
	const struct execsw	*es;
};
ListHead<exec_entry> ex_head;

/* A node of the list exec_init sorts the formats on. */
struct exec_node {
	struct exec_node	*next;
	const struct execsw	*es;
};

void
exec_list_insert(struct exec_node **head, const struct execsw *es)
{
	if (es->es_prio != EXECSW_PRIO_ANY && es->es_prio != EXECSW_PRIO_FIRST &&
	    es->es_prio != EXECSW_PRIO_LAST)
		panic("execw[] entry with unknown priority %d found", es->es_prio);
	auto *n = static_cast<struct exec_node *>(malloc(sizeof(struct exec_node), M_EXEC, M_WAITOK));
	n->es = es;
	n->next = nullptr;
	if (*head == nullptr) {
		*head = n;
		return;
	}
	struct exec_node *it = *head;
	switch (es->es_prio) {
	case EXECSW_PRIO_FIRST:
		n->next = *head;
		*head = n;
		break;
	// With the built-in rows 0, 1 (any) and 2 (last) in place, a module's "any" format stops at
	// row 1 and gives 0, 1, module, 2, so the probe-less ELF row stays behind it.
	case EXECSW_PRIO_ANY:
		/* After every priority 0 and 1 entry, never in front of the first one. */
		while (it->next != nullptr && it->next->es->es_prio != EXECSW_PRIO_LAST)
			it = it->next;
		n->next = it->next;
		it->next = n;
		break;
	default:
		while (it->next != nullptr)
			it = it->next;
		it->next = n;
		break;
	}
}

void
exec_list_rebuild(void)
{
	struct exec_node *head = nullptr;
	int n = 0;
	for (int i = 0; i < nexecs_builtin; i++, n++)
		exec_list_insert(&head, &execsw_builtin[i]);
	// Modules go in after the built-ins, newest first: among "any" formats the newest precedes
	// older ones, while among "first" formats the oldest, inserted last, ends up in front.
	for (struct exec_entry *it = list_first(&ex_head); it != nullptr;
	    it = list_next(it, &exec_entry::ex_list), n++)
		exec_list_insert(&head, it->es);

	auto **arr = static_cast<const struct execsw **>(
	    malloc(n * sizeof(const struct execsw *), M_EXEC, M_WAITOK));
	// Starts from zero on each rebuild, so removing the format with the largest header lowers the
	// limit again.
	u_int maxhdr = 0;
	int i = 0;
	while (head != nullptr) {
		struct exec_node *next = head->next;
		arr[i++] = head->es;
		if (head->es->es_hdrsz > maxhdr)
			maxhdr = head->es->es_hdrsz;
		free(head, M_EXEC);
		head = next;
	}
	// The allocations that may sleep are finished by now, and the old array is freed only once
	// execsw points to the new one. On the first build there is none to free.
	const struct execsw **old = execsw;
	execsw = arr;
	nexecs = n;
	exec_maxhdrsz = maxhdr;
	if (old != nullptr)
		free(old, M_EXEC);
}

bool
same_format(const struct execsw *a, const struct execsw *b)
{
	// Priority and header size play no part, so exec_remove also accepts a different record with
	// the same three pointers.
	return a->es_makecmds == b->es_makecmds && a->es_probe == b->es_probe &&
	    a->es_emul == b->es_emul;
}

} // namespace

int
exec_init(int boot)
{
	if (boot) {
		lockinit(&exec_lock, PWAIT, "execlck", 0, 0);
		if (nexecs_builtin == 0)
			panic("no emulations found in execsw_builtin[]");
		/* The two ELF rows name one emulation: the second registration's EEXIST is fine. */
		for (int i = 0; i < nexecs_builtin; i++)
			if (execsw_builtin[i].es_emul != nullptr)
				(void)emul_register(execsw_builtin[i].es_emul, 1);
	}
	exec_list_rebuild();
	return 0;
}

int
exec_add(struct execsw *esp, const char *e_name)
{
	ExecLockExclusive guard;
	if (esp->es_emul == nullptr) {
		// Filled in before the duplicate search, because same_format compares es_emul.
		esp->es_emul = emul_search(e_name);
		if (esp->es_emul == nullptr)
			return ENOENT;
	}
	for (struct exec_entry *it = list_first(&ex_head); it != nullptr;
	    it = list_next(it, &exec_entry::ex_list))
		if (same_format(it->es, esp))
			return EEXIST;
	auto *ent = static_cast<struct exec_entry *>(
	    malloc(sizeof(struct exec_entry), M_EXEC, M_WAITOK));
	// The record is linked, not copied, so the caller must keep it in place until exec_remove.
	ent->es = esp;
	list_insert_head(&ex_head, ent, &exec_entry::ex_list);
	return exec_init(0);
}

int
exec_remove(const struct execsw *esp)
{
	ExecLockExclusive guard;
	for (struct exec_entry *it = list_first(&ex_head); it != nullptr;
	    it = list_next(it, &exec_entry::ex_list))
		if (same_format(it->es, esp)) {
			list_remove(it, &exec_entry::ex_list);
			free(it, M_EXEC);
			// Returns at once, since the loop step would read the freed entry.
			return exec_init(0);
		}
	// Built-in formats end here too, as only the module list is searched.
	return ENOENT;
}

bool
exec_format_uses_emul(const struct emul *e)
{
	// A null argument matches the script row, which has no emulation.
	for (int i = 0; i < nexecs; i++)
		if (execsw[i]->es_emul == e)
			return true;
	return false;
}

KERNEL_END
