#pragma once
// Marks a function whose loop runs once per element of inputs of millions (characters of a text, points
// of a figure): in fuzzing builds it is left out of coverage (its edges and compares are not traced, which
// would make each step cost a hundred times what it does in the program), so keep such functions small and
// plain. Memory and undefined-behaviour checks stay.
#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(no_sanitize)
#define QV_TIGHT_LOOP __attribute__((no_sanitize("coverage")))
#endif
#endif
#ifndef QV_TIGHT_LOOP
#define QV_TIGHT_LOOP
#endif
