// Program execution: the exec lock and the emulation registry it protects.
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/systm.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_EXEC, "exec", "argument lists and registry entries of exec");

struct lock exec_lock;
ListHead<emul_entry> el_head;

namespace {

struct emul_entry *
find_entry(const char *name)
{
	for (struct emul_entry *it = list_first(&el_head); it != nullptr;
	    it = list_next(it, &emul_entry::el_list))
		if (strcmp(name, it->el_emul->e_name) == 0)
			return it;
	return nullptr;
}

bool
emul_in_use(const struct emul *e)
{
	proclist_lock_read();
	for (const struct proclist_desc *pd = proclists; pd->pd_list != nullptr; pd++)
		for (struct proc *p = list_first(pd->pd_list); p != nullptr;
		    p = list_next(p, &proc::p_list)) {
			if (p->p_flag & P_MARKER)
				continue;
			if (p->p_emul == e) {
				proclist_unlock_read();
				return true;
			}
		}
	proclist_unlock_read();
	return false;
}

} // namespace

/* Called with exec_lock held, shared or exclusive. */
const struct emul *
emul_search(const char *name)
{
	struct emul_entry *it = find_entry(name);
	return it != nullptr ? it->el_emul : nullptr;
}

/*
 * Registry changes take the lock exclusively: the entry's allocation may sleep between
 * the name check and the insertion, and that must not let a second registration of the
 * name or an exec in.
 */
int
emul_register(const struct emul *emul, int ro_entry)
{
	ExecLockExclusive guard;
	if (find_entry(emul->e_name) != nullptr)
		return EEXIST;
	struct emul_entry *ee = static_cast<struct emul_entry *>(
	    malloc(sizeof(*ee), M_EXEC, M_WAITOK));
	ee->el_emul = emul;
	ee->ro_entry = ro_entry;
	list_insert_head(&el_head, ee, &emul_entry::el_list);
	return 0;
}

int
emul_unregister(const char *name)
{
	ExecLockExclusive guard;
	struct emul_entry *it = find_entry(name);
	if (it == nullptr)
		return ENOENT;
	if (it->ro_entry)
		return EBUSY;
	if (exec_format_uses_emul(it->el_emul) || emul_in_use(it->el_emul))
		return EBUSY;
	list_remove(it, &emul_entry::el_list);
	free(it, M_EXEC);
	return 0;
}

KERNEL_END
