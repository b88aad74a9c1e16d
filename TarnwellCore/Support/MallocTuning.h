#pragma once

namespace tarnwell {

// Sets malloc up for an app that idles for days and refreshes the same list over and over. Call before any
// thread starts; later calls change nothing for arenas already made.
//
// Two arenas instead of up to eight per core: a refresh parses each source's listing on a thread of its
// own, and threads come and go (the refresh's, Qt's pooled ones); each thread that found no free arena made
// one, and every arena keeps the high-water mark of whatever passed through it.
//
// Fixed thresholds for mapping and trimming: glibc otherwise raises both each time a mapped block is freed.
// The first refresh that replaces a list of a few hundred pull requests frees such a block, after which
// each list of that size came from the heaps, and each heap kept up to twice that size of unused top: the
// idle app's resident memory rose by a megabyte over its first refreshes, with the heap in use unchanged.
void tuneMalloc();

}  // namespace tarnwell
