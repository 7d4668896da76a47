/* The board tests' stand-in for kmem_map (kmem_fake.cc). */
#ifndef _TESTS_TARGET_KMEM_FAKE_H_
#define _TESTS_TARGET_KMEM_FAKE_H_

constexpr int kFakeKmemPages = 32;

/* Points kmem_map, kmembase/kmemlimit and kmemusage at the arena. */
void fake_kmem_init(void);
bool fake_kmem_page_used(const void *va);
extern int fake_kmem_freed_pages;

#endif
