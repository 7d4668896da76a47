// The timer tests' signal post: recorded, and marked pending when the test asks.
#include <vector>

#include "timer_world.h"

namespace timerworld {
std::vector<Post> &posts()
{
	static std::vector<Post> v;
	return v;
}
bool mark_pending;
} // namespace timerworld

namespace vx {
void kpsignal1(struct proc *p, struct ksiginfo *ksi, void *, int)
{
	const auto &i = ksi->ksi_info;
	timerworld::posts().push_back({p, i.ksi_signo, i.ksi_code, i.ksi_reason.sender.value});
	if (timerworld::mark_pending)
		timerworld::set_pending(p, i.ksi_signo, true);
}
} // namespace vx
