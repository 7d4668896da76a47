// unsetenv over an environment of the test's own, with the seams __findenv and the
// environment lock: every definition goes, the rest keep their order, and the lock is
// held while the environment changes.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "c-compat/compat.h"

namespace vxlib {

struct __libc_rwlock {
	int writers;
};
struct __libc_rwlock __environ_lock;
char **environ;

int __libc_rwlock_wrlock(struct __libc_rwlock *lock)
{
	lock->writers++;
	return 0;
}

int __libc_rwlock_unlock(struct __libc_rwlock *lock)
{
	lock->writers--;
	return 0;
}

// The platform's lookup: the value of the first "name=" entry and its slot.
int findenv_calls_unlocked;
char *__findenv(const char *name, int *offset)
{
	if (__environ_lock.writers != 1)
		findenv_calls_unlocked++;
	size_t len = std::strlen(name);
	for (int i = 0; environ[i] != nullptr; i++) {
		if (std::strncmp(environ[i], name, len) == 0 && environ[i][len] == '=') {
			*offset = i;
			return environ[i] + len + 1;
		}
	}
	return nullptr;
}

} // namespace vxlib

namespace {

class Unsetenv : public testing::Test {
protected:
	void set(std::vector<std::string> entries)
	{
		strings_ = std::move(entries);
		ptrs_.clear();
		for (std::string &s : strings_)
			ptrs_.push_back(s.data());
		ptrs_.push_back(nullptr);
		ptrs_.push_back((char *)"beyond the end");	// must stay where it is
		vxlib::environ = ptrs_.data();
	}

	std::vector<std::string> now() const
	{
		std::vector<std::string> v;
		for (char **p = vxlib::environ; *p != nullptr; p++)
			v.push_back(*p);
		return v;
	}

	std::vector<std::string> strings_;
	std::vector<char *> ptrs_;
};

TEST_F(Unsetenv, RemovesEveryDefinitionUnderTheLock)
{
	set({ "PATH=/bin", "TERM=vt100", "HOME=/", "TERM=dumb", "TERMINAL=x", "TERM=" });
	EXPECT_EQ(vxlib::__unsetenv13("TERM"), 0);
	EXPECT_EQ(now(), (std::vector<std::string>{ "PATH=/bin", "HOME=/", "TERMINAL=x" }));
	EXPECT_STREQ(ptrs_[ptrs_.size() - 1], "beyond the end");
	EXPECT_EQ(vxlib::__environ_lock.writers, 0);
	EXPECT_EQ(vxlib::findenv_calls_unlocked, 0);
}

TEST_F(Unsetenv, FirstLastAndAbsentNames)
{
	set({ "A=1", "B=2", "C=3" });
	EXPECT_EQ(vxlib::__unsetenv13("A"), 0);
	EXPECT_EQ(vxlib::__unsetenv13("C"), 0);
	EXPECT_EQ(vxlib::__unsetenv13("D"), 0);
	EXPECT_EQ(now(), (std::vector<std::string>{ "B=2" }));
	EXPECT_EQ(vxlib::__unsetenv13("B"), 0);
	EXPECT_TRUE(now().empty());
}

TEST_F(Unsetenv, NullEmptyAndEqualsSignNamesFailWithEinval)
{
	set({ "A=1", "A=B=2" });
	for (const char *bad : { (const char *)nullptr, "", "A=B", "=", "A=" }) {
		errno = 0;
		EXPECT_EQ(vxlib::__unsetenv13(bad), -1) << (bad ? bad : "(null)");
		EXPECT_EQ(errno, 22);
	}
	EXPECT_EQ(now(), (std::vector<std::string>{ "A=1", "A=B=2" }));
	EXPECT_EQ(vxlib::__environ_lock.writers, 0);
}

} // namespace
