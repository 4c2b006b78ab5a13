// Work on a list of items spread over threads, with the results taken up in the list's order:
// pck diff compares the files of both sides on both cores and still prints in path order.
#pragma once

#include <cstddef>
#include <functional>

// Runs work(item, worker) for every item of [0, count) on threads threads (worker: which of them,
// 0 .. threads-1), at most ahead items past the last one taken up, and calls done(item) on the
// calling thread for each item in order once its work has ended. An exception that work lets
// out is raised again here, after the threads have stopped.
void inorder(size_t count, int threads, size_t ahead,
             const std::function<void(size_t item, int worker)>& work,
             const std::function<void(size_t item)>& done);
