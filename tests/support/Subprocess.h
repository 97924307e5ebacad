/*
 * Starts a child with fork and execv, collects its two output streams through separate pipes and
 * reaps it before returning. One loop polls both pipes, so a child that fills one while the other
 * is idle does not block. The loop ends when both streams reach end of file or the deadline
 * passes; output read before a timeout is kept.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/Lines.h"

// Runs a program to its end with its standard output and error captured
// apart. A program still running at the time limit is killed, and the result
// says so.
struct ProcessResult {
    // Stays -1 if no child was started or a signal ended it. The child exits with 126 when it
    // cannot enter the working directory and 127 when execv fails.
    int exitCode = -1;
    bool timedOut = false;
    std::string out;
    std::string err;

    std::vector<std::string> outLines() const { return split(out); }
    std::vector<std::string> errLines() const { return split(err); }

    static std::vector<std::string> split(const std::string& text) { return splitLines(text); }
};

inline ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                const std::string& workdir = "") {
    ProcessResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
        // execv does not search PATH, so the first argument must be a path to the program.
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held these write ends open, its reads would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        // An elapsed wait or an interrupted poll goes back to the deadline check, which works out
        // the time left afresh.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished stream drops out while the
                // other is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}
