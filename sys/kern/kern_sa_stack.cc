/*
 * The user stacks of scheduler activations: a top-down splay tree ordered by address
 * range (overlapping ranges compare equal, so a one-byte key finds the stack holding an
 * address), and the generation handshake that says whether the library is done with one.
 */
#include "kern/systm.h"
#include "kern/lwp.h"
#include "kern/savar.h"
#include "kern/signal.h"
#include "kern/sysent.h"

KERNEL_BEGIN

int
sastack_compare(const struct sastack *a, const struct sastack *b)
{
	uint64_t abase = a->sast_stack.ss_sp, bbase = b->sast_stack.ss_sp;
	if (abase + a->sast_stack.ss_size <= bbase)
		return -1;
	if (abase >= bbase + b->sast_stack.ss_size)
		return 1;
	return 0;
}

namespace {
/* Splays the node cmp leads to (cmp(node) < 0: go left, > 0: right, 0: found). */
template <class Cmp>
void
splay_by(struct sasttree *t, Cmp cmp)
{
	struct sastack *x = t->sph_root;
	if (x == nullptr)
		return;
	struct sastack node = {};	/* left: the right tree's head; right: the left tree's */
	struct sastack *l = &node, *r = &node;
	for (;;) {
		int c = cmp(x);
		if (c < 0) {
			if (x->sast_left == nullptr)
				break;
			if (cmp(x->sast_left) < 0) {
				struct sastack *y = x->sast_left;	/* rotate right */
				x->sast_left = y->sast_right;
				y->sast_right = x;
				x = y;
				if (x->sast_left == nullptr)
					break;
			}
			r->sast_left = x;	/* link right */
			r = x;
			x = x->sast_left;
		} else if (c > 0) {
			if (x->sast_right == nullptr)
				break;
			if (cmp(x->sast_right) > 0) {
				struct sastack *y = x->sast_right;	/* rotate left */
				x->sast_right = y->sast_left;
				y->sast_left = x;
				x = y;
				if (x->sast_right == nullptr)
					break;
			}
			l->sast_right = x;	/* link left */
			l = x;
			x = x->sast_right;
		} else
			break;
	}
	l->sast_right = x->sast_left;
	r->sast_left = x->sast_right;
	x->sast_left = node.sast_right;
	x->sast_right = node.sast_left;
	t->sph_root = x;
}
} // namespace

void
sasttree_SPLAY(struct sasttree *t, const struct sastack *key)
{
	splay_by(t, [key](const struct sastack *n) { return sastack_compare(key, n); });
}

struct sastack *
sasttree_SPLAY_FIND(struct sasttree *t, const struct sastack *key)
{
	sasttree_SPLAY(t, key);
	struct sastack *root = t->sph_root;
	return root != nullptr && sastack_compare(key, root) == 0 ? root : nullptr;
}

struct sastack *
sasttree_SPLAY_INSERT(struct sasttree *t, struct sastack *n)
{
	struct sastack *root = t->sph_root;
	if (root == nullptr) {
		n->sast_left = n->sast_right = nullptr;
		t->sph_root = n;
		return nullptr;
	}
	sasttree_SPLAY(t, n);
	root = t->sph_root;
	int c = sastack_compare(n, root);
	if (c == 0)
		return root;
	if (c < 0) {
		n->sast_left = root->sast_left;
		n->sast_right = root;
		root->sast_left = nullptr;
	} else {
		n->sast_right = root->sast_right;
		n->sast_left = root;
		root->sast_right = nullptr;
	}
	t->sph_root = n;
	return nullptr;
}

struct sastack *
sasttree_SPLAY_MINMAX(struct sasttree *t, int dir)
{
	splay_by(t, [dir](const struct sastack *) { return dir < 0 ? -1 : 1; });
	return t->sph_root;
}

struct sastack *
sasttree_SPLAY_REMOVE(struct sasttree *t, struct sastack *n)
{
	if (t->sph_root == nullptr)
		return nullptr;
	sasttree_SPLAY(t, n);
	struct sastack *old = t->sph_root;
	if (sastack_compare(n, old) != 0)
		return nullptr;
	if (old->sast_left == nullptr) {
		t->sph_root = old->sast_right;
	} else {
		/* Join: the left subtree's largest comes up with no right child. */
		struct sastack *right = old->sast_right;
		t->sph_root = old->sast_left;
		(void)sasttree_SPLAY_MINMAX(t, 1);
		t->sph_root->sast_right = right;
	}
	old->sast_left = old->sast_right = nullptr;
	return old;
}

struct sastack *
sasttree_SPLAY_NEXT(struct sasttree *t, struct sastack *n)
{
	sasttree_SPLAY(t, n);
	struct sastack *x = t->sph_root->sast_right;
	if (x == nullptr)
		return nullptr;
	while (x->sast_left != nullptr)
		x = x->sast_left;
	return x;
}

namespace {
/* The user's generation word of a stack; an unreadable one ends the process. */
uint32_t
user_gen(struct sadata *sa, struct sastack *sast, const char *msg)
{
	uint32_t gen;
	if (copyin(uaddr_ptr(sast->sast_stack.ss_sp + sa->sa_stackinfo_offset), &gen,
	    sizeof gen) != 0) {
		printf("%s", msg);
		sigexit(curlwp, SIGILL);
	}
	return gen;
}
} // namespace

bool
sa_stackused(struct sadata *sa, struct sastack *sast)
{
	return sast->sast_gen != user_gen(sa, sast, "sa_stackused: couldn't copyin sasi_stackgen");
}

void
sa_setstackfree(struct sadata *sa, struct sastack *sast)
{
	sast->sast_gen = user_gen(sa, sast, "sa_setstackfree: couldn't copyin sasi_stackgen");
}

struct sastack *
sa_stack_findfree(struct sadata *sa)
{
	struct sastack *start = sa->sa_stacknext;
	if (start == nullptr)
		start = sasttree_SPLAY_MINMAX(&sa->sa_stackstree, -1);
	if (start == nullptr)
		return nullptr;
	struct sastack *s = start;
	do {
		if (!sa_stackused(sa, s)) {
			sa->sa_stacknext = s;
			return s;
		}
		s = sasttree_SPLAY_NEXT(&sa->sa_stackstree, s);
		if (s == nullptr)
			s = sasttree_SPLAY_MINMAX(&sa->sa_stackstree, -1);
	} while (s != start);
	return nullptr;
}

struct sastack *
sa_stack_take(struct sadata *sa)
{
	struct sastack *s = sa->sa_stacknext;
	if (s == nullptr || sa_stackused(sa, s))
		s = sa_stack_findfree(sa);
	if (s != nullptr)
		s->sast_gen++;
	return s;
}

KERNEL_END
