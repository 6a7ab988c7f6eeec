// Helpers of the tests of the name/value and command-format parsers: the elements a parser has
// made so far, the texts of an exception's inserts, and bodies started on several threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZynException.hpp"
#include "ZynSyntaxElement.hpp"

namespace test {

// The children made so far, counted without asking the parser for more.
inline std::size_t madeChildren(const ZynSyntaxElement* element) {
  std::size_t n = 0;
  for (const ZynSyntaxElement* e = element->firstChildRaw(); e; e = e->nextSiblingRaw()) ++n;
  return n;
}

inline std::vector<std::string> insertTexts(const ZynException& e) {
  std::vector<std::string> texts;
  for (const ZynInsert& i : e.inserts()) texts.push_back(i.text);
  return texts;
}

// body(0) to body(threads - 1), each on a thread of its own, all let go at the same moment (each
// waits at most ten seconds for it); returns when all have ended.
inline void runTogether(int threads, const std::function<void(int)>& body) {
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait_for(lock, std::chrono::seconds(10), [&] { return started; });
      }
      body(t);
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (std::thread& t : running) t.join();
}

}  // namespace test
