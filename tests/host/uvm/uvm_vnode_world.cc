// What the VFS core linked into the pager tests reaches that those tests never use.
#include "machine/host.h"

#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/rootconf.h"
#include "lib/kernel-support/libkern.h"

/* What the linked VFS core reaches that these tests never use. */
namespace vx {
struct domainhead domains = {nullptr, &domains.dh_first};
dev_t rootdev = NODEV;
mountroot_t mountroot;
void p_sugid(struct proc *) { throw vxhost::Panic("p_sugid"); }
int chgproccnt(uid_t, int) { throw vxhost::Panic("chgproccnt"); }
u_long random(void) { return 4; }
} // namespace vx
