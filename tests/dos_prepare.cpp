// SPDX-License-Identifier: MIT
// dos_prepare FOLDER IDGRAFT.COM RUN.COM: writes a folder for every DOS
// case, with the driver files and RUN.CTL, and one batch file that runs
// them all; then runs DOSBox once, headless, on that folder as drive C, and
// leaves what the cases left in FOLDER. As root, DOSBox runs as the
// unprivileged user, since it honours a file's missing write permission
// only for others; the cases then run in a folder of the system's
// temporary one, which that user can reach wherever the build folder is.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "dos_cases.hpp"
#include "test_support.hpp"

namespace {

using idgraft_test::dos_case;
using idgraft_test::UNPRIVILEGED_ID;
using idgraft_test::write_file;
namespace fs = std::filesystem;

constexpr std::chrono::seconds DOSBOX_DEADLINE{120};
// What the child that would run DOSBox ends with where DOSBox's user cannot
// read its configuration, which holds the batch: DOSBox would wait at its
// prompt until the deadline.
constexpr int CONFIGURATION_UNREADABLE = 125;

void write_case_folder(const fs::path& folder, const dos_case& c) {
    fs::create_directories(folder);
    for (const idgraft_test::dos_file& file : idgraft_test::dos_case_files()) {
        if (file.name.ends_with('/')) {
            fs::create_directories(folder / file.name);
            continue;
        }
        write_file(folder / file.name, file.bytes);
        if (file.read_only)
            fs::permissions(folder / file.name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    write_file(folder / "RUN.CTL", idgraft_test::run_control(c));
}

// One line end after another, as DOS reads a batch file.
std::string batch_file() {
    std::string batch = "@ECHO OFF\r\n";
    const auto& cases = idgraft_test::dos_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        batch += "CD \\" + idgraft_test::dos_case_folder(i) + "\r\n";
        if (!cases[i].dos_version.empty()) batch += "VER SET " + cases[i].dos_version + "\r\n";
        batch += "C:\\RUN.COM\r\n";
        if (!cases[i].dos_version.empty()) batch += "VER SET 5 0\r\n";
    }
    return batch;
}

std::string configuration(const fs::path& drive, const fs::path& drive_d) {
    return "[sdl]\nfullscreen=false\noutput=surface\n"
           "[cpu]\ncycles=max\n"
           "[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
           "[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
           "[autoexec]\nmount c \"" +
           drive.string() + "\"\nmount d \"" + drive_d.string() + "\"\nc:\ncall C:\\RUNALL.BAT\nexit\n";
}

// Drive D holds what idgraft_test::DRIVE_D_FILES names: a file's device
// information carries its drive's number in its low bits.
void write_drive_d(const fs::path& drive_d) {
    fs::create_directories(drive_d);
    for (const idgraft_test::dos_file& file : idgraft_test::DRIVE_D_FILES) write_file(drive_d / file.name, file.bytes);
}

void hand_over(const fs::path& folder) {
    if (geteuid() != 0) return;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (lchown(entry.path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0) std::perror(entry.path().c_str());
    }
    if (lchown(folder.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0) std::perror(folder.c_str());
}

// The exit status of DOSBox, or -1 when it did not end by the deadline.
int run_dosbox(const fs::path& folder) {
    const fs::path home = folder / "home";
    fs::create_directories(home);
    const fs::path drive_d = folder / "DRIVE_D";
    write_drive_d(drive_d);
    write_file(folder / "dosbox.conf", configuration(folder, drive_d));
    hand_over(folder);
    const pid_t child = fork();
    if (child == 0) {
        const std::string log = (folder / "dosbox.log").string();
        if (std::freopen(log.c_str(), "w", stdout) == nullptr || dup2(fileno(stdout), 2) == -1) _exit(126);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 || setuid(UNPRIVILEGED_ID) != 0)) {
            _exit(126);
        }
        const std::string conf = (folder / "dosbox.conf").string();
        if (access(conf.c_str(), R_OK) != 0) {
            std::printf("DOSBox's user (uid %d) cannot read %s: %s\n",
                        static_cast<int>(geteuid()),
                        conf.c_str(),
                        std::strerror(errno));
            std::fflush(stdout);
            _exit(CONFIGURATION_UNREADABLE);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(DOSBOX_PROGRAM, "dosbox", "-conf", conf.c_str(), "-exit", nullptr);
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + DOSBOX_DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// A new folder in the system's temporary one, which every user can reach.
fs::path reachable_folder() {
    std::string pattern = (fs::temp_directory_path() / "idgraft-dos-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror(pattern.c_str());
        std::exit(1);
    }
    return pattern;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fputs("usage: dos_prepare FOLDER IDGRAFT.COM RUN.COM\n", stderr);
        return 2;
    }
    const fs::path results = fs::absolute(argv[1]);
    const fs::path folder = reachable_folder();
    fs::copy_file(argv[2], folder / "IDGRAFT.COM");
    fs::copy_file(argv[3], folder / "RUN.COM");
    const auto& cases = idgraft_test::dos_cases();
    try {
        for (const idgraft_test::dos_file& file : idgraft_test::dos_case_files()) {
            idgraft_test::check_dos_name(
                "every case", "the file", std::string_view(file.name).substr(0, file.name.find('/')));
        }
        for (std::size_t i = 0; i < cases.size(); ++i)
            write_case_folder(folder / idgraft_test::dos_case_folder(i), cases[i]);
    } catch (const std::logic_error& unfit) {
        std::fprintf(stderr, "dos_prepare: %s\n", unfit.what());
        fs::remove_all(folder);
        return 1;
    }
    write_file(folder / "RUNALL.BAT", batch_file());
    const int status = run_dosbox(folder);
    fs::remove_all(results);
    fs::copy(folder, results, fs::copy_options::recursive);
    fs::remove_all(folder);
    if (status != 0) {
        std::fprintf(stderr,
                     "DOSBox ended with status %d; its log, %s, says:\n%s",
                     status,
                     (results / "dosbox.log").c_str(),
                     idgraft_test::read_file(results / "dosbox.log").c_str());
        return 1;
    }
    return 0;
}
