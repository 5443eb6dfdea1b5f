/* The shell route of the real start: documents, directories and URLs open with
 * the application of a private desktop environment made by each test, several
 * documents in one instance or one each; bare names are found along the Unix
 * PATH; the PATHEXT retry as the relay trace shows it; a static start hands a
 * document to its dynamic half in the same process. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "desktop.h"
#include "harness.h"

using namespace e2e;

namespace {

const char no_association_text[] = "No application is associated with the specified file for this operation.";
const char file_not_found_text[] = "File not found.";


/* The files that ShellExecuteExW was asked for, in order, from its relay trace. */
std::vector<std::string> requested_files(const std::string &err)
{
    std::vector<std::string> files;
    for (auto &line : debug_lines(err, "trace:shell:ShellExecuteExW")) {
        size_t at = line.find(" file L\"");
        if (at == std::string::npos)
            continue;
        at += 8;
        files.push_back(line.substr(at, line.find('"', at) - at));
    }
    return files;
}

/* The dynamic half that a static start hands documents to, beside it in the
 * build tree; absent where start opens documents itself (the sanitizer build). */
std::string documents_helper()
{
    std::string helper = start_exe().substr(0, start_exe().rfind('/') + 1) + "start-documents";
    return access(helper.c_str(), X_OK) == 0 ? helper : "";
}

/* The documents of a desktop of our own (desktop.h). */
class Shell : public ::testing::Test, protected documents_desktop {
};

TEST_F(Shell, WaitPassesTheExitCodeAndTheUnixPathWithNoLeakedDescriptor)
{
    std::string notes = add_viewer();
    /* The launcher itself holds an extra inherited descriptor. */
    run_result r = run("/bin/sh", {"-c", "exec 5</dev/null; exec \"$0\" \"$@\"", start_exe(), "/wait", "notes.txt"},
                       options());
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "");
    probe_report p = seen();
    EXPECT_EQ(p.args(), (std::vector<std::string>{probe_exe(), notes}));
    EXPECT_EQ(p.all("fd"), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(Shell, WithoutWaitTheLauncherReturnsAtOnce)
{
    std::string notes = add_viewer();
    run_result r = start({"notes.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    eventually([&] { return access(report.c_str(), F_OK) == 0; });
    EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), notes}));
}

TEST_F(Shell, NamesReachTheApplicationByteForByte)
{
    add_viewer();
    for (std::string name : {"my notes.txt", "caf\xe9 au lait.txt", "\xff\xfe.txt"}) {
        unlink(report.c_str());
        write_file(work + "/" + name, "notes\n");
        run_result r = start({"/wait", name});
        EXPECT_EQ(r.status, 7) << name << "\n" << r.out << r.err;
        EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), work + "/" + name}));
    }
}

TEST_F(Shell, WorkingDirectoryReachesTheApplication)
{
    add_app("viewer", "%f", "text/plain;");
    set_default("text/plain", "viewer");
    std::string docs = root / "docs";
    mkdir(docs.c_str(), 0755);
    write_file(docs + "/notes.txt", "notes\n");
    struct {
        std::vector<std::string> args;
        std::string file, cwd;
    } cases[] = {
        /* Not found by the launcher's own search: looked for in /d's directory. */
        {{"/wait", "/d", dos_name(docs), "notes.txt"}, docs + "/notes.txt", docs},
        {{"/wait", "/d", docs, "notes.txt"}, docs + "/notes.txt", docs},
        {{"/wait", "/d", dos_name(root.path), dos_name(docs + "/notes.txt")}, docs + "/notes.txt", root.path},
        /* A Unix name: its own directory. */
        {{"/wait", "/unix", docs + "/notes.txt"}, docs + "/notes.txt", docs},
    };
    for (auto &c : cases) {
        unlink(report.c_str());
        run_result r = start(c.args);
        EXPECT_EQ(r.status, 7) << c.args[2] << "\n" << r.out << r.err;
        probe_report p = seen();
        EXPECT_EQ(p.args(), (std::vector<std::string>{probe_exe(), c.file})) << c.args[2];
        EXPECT_EQ(p.get("cwd"), c.cwd) << c.args[2];
    }
}

TEST_F(Shell, ProgIdNamesTheApplication)
{
    std::string notes = add_viewer();
    add_app("other", "--other %f", "");
    for (std::string id : {"other", "other.desktop"}) {
        unlink(report.c_str());
        run_result r = start({"/wait", "/progIDOpen", id, "notes.txt"});
        EXPECT_EQ(r.status, 7) << id << "\n" << r.out << r.err;
        EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), "--other", notes})) << id;
    }
    run_result r = start({"/wait", "/progIDOpen", "nosuch", "notes.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start_failure(no_association_text));
}

TEST_F(Shell, UrlOpensWithItsSchemeHandler)
{
    add_app("links", "%u", "x-scheme-handler/kivotest;");
    set_default("x-scheme-handler/kivotest", "links");
    run_result r = start({"/wait", "kivotest://item/42"});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), "kivotest://item/42"}));

    r = start({"/wait", "otherscheme://item/42"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start_failure(no_association_text));
}

TEST_F(Shell, DirectoryOpensWithTheFileManager)
{
    add_app("files", "%f", "inode/directory;");
    set_default("inode/directory", "files");
    mkdir((work + "/folder").c_str(), 0755);
    run_result r = start({"/wait", "folder"});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), work + "/folder"}));
}

TEST_F(Shell, FailuresAreReported)
{
    add_viewer();
    write_file(work + "/photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    /* Found along the Unix PATH, but no program. */
    write_file(root / "bin/broken", "\x01\x02 not a program\n", 0755);
    /* Never read: opening it would block. */
    ASSERT_EQ(mkfifo((work + "/pipe").c_str(), 0644), 0);
    struct {
        std::string target, text;
    } cases[] = {
        {"photo.png", no_association_text},
        {"nosuch.txt", file_not_found_text},
        {dos_name(root / "nodir/nosuch.txt"), file_not_found_text},
        {"broken", "Bad EXE format for broken."},
        {"pipe", no_association_text},
        {std::string(5000, 'n') + ".txt", file_not_found_text},
    };
    for (auto &c : cases) {
        std::string shown = c.target.substr(0, 40);
        run_result r = start({"/wait", c.target});
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, start_failure(c.text)) << shown;
        EXPECT_FALSE(access(report.c_str(), F_OK) == 0) << shown;
    }
}

TEST_F(Shell, PathextRetryAsTheTraceShowsIt)
{
    struct {
        std::string pathext;
        std::vector<std::string> requests;
    } cases[] = {
        {".COM;.EXE", {"tool", "tool.COM", "tool.EXE"}},
        {";.COM;;.EXE;", {"tool", "tool.COM", "tool.EXE"}},
        {".EXE", {"tool", "tool.EXE"}},
        {";;", {"tool"}},
    };
    for (auto &c : cases) {
        run_result r = start({"tool"}, {"PATHEXT=" + c.pathext, "KIVODEBUG=trace+shell"});
        EXPECT_EQ(requested_files(r.err), c.requests) << c.pathext << "\n" << r.err;
        EXPECT_EQ(r.status, 1) << c.pathext;
        /* Reported for the name as typed, never for a candidate. */
        EXPECT_EQ(r.out, start_failure(file_not_found_text)) << c.pathext;
        EXPECT_EQ(r.out.find("tool."), std::string::npos) << c.pathext;
    }
}

/* A static start asks its documents helper only which application, and
 * makes its requests itself: each traced once, one search, one warning for a
 * candidate without an application. */
TEST_F(Shell, PathextRetryReachesADocumentWithEachRequestMadeOnce)
{
    add_viewer();
    add_app("kivotest-alt", "--alt %f", "");
    write_file(work + "/nosuchdoc_k", "notes\n");
    /* Not found by start's own search, but in /d's directory by the shell: a
     * picture without an application, then the retry's text. */
    std::string docs = root / "docs";
    mkdir(docs.c_str(), 0755);
    write_file(docs + "/photo", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    write_file(docs + "/photo.txt", "notes\n");
    struct {
        std::vector<std::string> args;
        std::string pathext;
        std::vector<std::string> requests, opened;
        size_t warnings;
    } cases[] = {
        {{"/wait", "/progIDOpen", "kivotest-alt", "nosuchdoc"}, "_k", {"nosuchdoc", "nosuchdoc_k"},
         {probe_exe(), "--alt", work + "/nosuchdoc_k"}, 0},
        {{"/wait", "/d", docs, "photo"}, ".txt", {"photo", "photo.txt"}, {probe_exe(), docs + "/photo.txt"}, 1},
    };
    for (auto &c : cases) {
        unlink(report.c_str());
        run_result r = start(c.args, {"PATHEXT=" + c.pathext, "KIVODEBUG=warn+all,trace+shell,trace+start"});
        EXPECT_EQ(r.status, 7) << c.pathext << "\n" << r.out << r.err;
        EXPECT_EQ(requested_files(r.err), c.requests) << c.pathext << "\n" << r.err;
        EXPECT_EQ(debug_lines(r.err, "trace:start:search_path").size(), 1u) << c.pathext << "\n" << r.err;
        EXPECT_EQ(debug_lines(r.err, "warn:").size(), c.warnings) << c.pathext << "\n" << r.err;
        EXPECT_EQ(seen().args(), c.opened) << c.pathext;
    }
}

TEST_F(Shell, TraceNamesTheChosenApplication)
{
    add_viewer();
    run_result r = start({"/wait", "notes.txt"}, {"KIVODEBUG=trace+shell"});
    EXPECT_EQ(r.status, 7);
    bool named = false;
    for (auto &line : debug_lines(r.err, "trace:shell:"))
        if (line.find("viewer.desktop") != std::string::npos && line.find(probe_exe()) != std::string::npos)
            named = true;
    EXPECT_TRUE(named) << r.err;
}

TEST_F(Shell, ExecutableTakesTheDirectRouteEvenWithProgId)
{
    add_viewer();
    add_app("other", "--other %f", "");
    run_result r = start({"/wait", "/progIDOpen", "other", probe_exe(), "arg"});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    std::vector<std::string> args = seen().args();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], "arg");
}

TEST_F(Shell, DirectRouteOptionsChangeNothingForADocument)
{
    std::string notes = add_viewer();
    std::vector<std::vector<std::string>> option_sets = {
        {"/machine", "x86"}, {"\"A title\""}, {"/b"}, {"/high"}, {"/min"}};
    for (auto &set : option_sets) {
        unlink(report.c_str());
        std::vector<std::string> args = set;
        args.insert(args.begin(), "/wait");
        args.push_back("notes.txt");
        run_result r = start(args);
        EXPECT_EQ(r.status, 7) << set[0] << "\n" << r.out << r.err;
        EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), notes})) << set[0];
    }
}

TEST_F(Shell, BareNameFoundAlongTheUnixPath)
{
    /* No extension: the launcher's PATHEXT search cannot resolve it. */
    std::string tool = root / "bin/mytool";
    write_file(tool, read_file(probe_exe()), 0755);
    /* after /unix too: its arguments are its own, not documents */
    for (auto unix : {std::vector<std::string>{}, std::vector<std::string>{"/unix"}}) {
        unlink(report.c_str());
        std::vector<std::string> command = {"/wait"};
        command.insert(command.end(), unix.begin(), unix.end());
        command.insert(command.end(), {"mytool", "args", "two words", "no/such\\file"});
        run_result r = start(command);
        EXPECT_EQ(r.status, 7) << r.out << r.err;
        std::vector<std::string> args = seen().args();
        ASSERT_EQ(args.size(), 4u) << r.out << r.err;
        EXPECT_EQ(args[1], "args");
        EXPECT_EQ(args[2], "two words");
        EXPECT_EQ(args[3], "no/such\\file");
    }
}

TEST_F(Shell, OnlyTheShellRouteLoadsGio)
{
    add_viewer();
    /* The dynamic loader reports every library it opens, and every program
     * that needs one: the documents helper would be named. */
    run_result direct = start({"/wait", dos_name(probe_exe())}, {"LD_DEBUG=files"});
    EXPECT_EQ(direct.status, 7);
    EXPECT_EQ(direct.err.find("libgio"), std::string::npos);
    EXPECT_EQ(direct.err.find("start-documents"), std::string::npos);
    run_result shell = start({"/wait", "notes.txt"}, {"LD_DEBUG=files"});
    EXPECT_EQ(shell.status, 7);
    EXPECT_NE(shell.err.find("libgio-2.0.so.0"), std::string::npos);
}

TEST_F(Shell, DBusActivatableApplicationIsSpawnedWhenWaiting)
{
    std::string session = machine_program("dbus-run-session"), daemon = machine_program("dbus-daemon");
    if (session.empty() || daemon.empty())
        GTEST_SKIP() << "dbus-run-session or dbus-daemon is not installed";
    add_app("org.example.Viewer", "%f", "text/plain;", "DBusActivatable=true\n");
    set_default("text/plain", "org.example.Viewer");
    write_file(work + "/notes.txt", "notes\n");
    run_result r = run(session, {"--dbus-daemon=" + daemon, "--", start_exe(), "/wait", "notes.txt"}, options());
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), work + "/notes.txt"}));
}

TEST_F(Shell, MissingGioIsNoAssociation)
{
    std::string unshare = machine_program("unshare"), mount = machine_program("mount");
    void *gio = dlopen("libgio-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
    struct link_map *map = nullptr;
    if (unshare.empty() || mount.empty() || !gio || dlinfo(gio, RTLD_DI_LINKMAP, &map) != 0 || !map)
        GTEST_SKIP() << "unshare or GIO missing";
    std::string library = map->l_name;
    if (run(unshare, {"-rm", "true"}).status != 0)
        GTEST_SKIP() << "no private mount namespace here";

    add_viewer();
    /* Only the launcher's view of the library is hidden, in a mount namespace of its own. */
    run_result r = run(unshare,
                       {"-rm", "/bin/sh", "-c", "\"$0\" --bind /dev/null \"$1\" && shift && exec \"$@\"", mount,
                        library, start_exe(), "/wait", "notes.txt"},
                       options());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, start_failure(no_association_text));
    /* said without KIVODEBUG, once, after the text */
    std::vector<std::string> said = debug_lines(r.err, ":err:");
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_NE(said[0].find("err:shell:ShellExecuteExW libgio-2.0.so.0 cannot be loaded ("), std::string::npos) << r.err;
    EXPECT_NE(said[0].find("): documents and URLs cannot be opened"), std::string::npos) << r.err;
    EXPECT_FALSE(access(report.c_str(), F_OK) == 0);
}

TEST_F(Shell, DocumentIsOpenedByTheSameProcess)
{
    std::string notes = add_viewer();
    run_result r = start({"/wait", "notes.txt"}, {"KIVODEBUG=trace+shell"});
    EXPECT_EQ(r.status, 7) << r.err;
    probe_report p = seen();
    EXPECT_EQ(p.args(), (std::vector<std::string>{probe_exe(), notes}));
    /* Spawned by the launcher's own process, whichever half opened it. */
    EXPECT_EQ(p.get("ppid"), std::to_string(r.pid));
    std::vector<std::string> handovers;
    for (auto &line : debug_lines(r.err, "trace:shell:"))
        if (line.find("asking ") != std::string::npos)
            handovers.push_back(line.substr(line.find("asking ") + 7));
    /* start.exe's runner, which has no GIO, asks the helper beside itself;
     * a dynamic start (the sanitizers' build) opens documents itself */
    std::vector<std::string> helper = {native_or_start_exe(documents_helper(), beside_the_runner("start-documents"))};
    if (helper[0].empty())
        helper.clear();
    EXPECT_EQ(handovers, helper) << r.err;
}

TEST_F(Shell, MissingDocumentsHelperIsNoAssociation)
{
    if (documents_helper().empty())
        GTEST_SKIP() << "this start opens documents itself";
    if (runs_start_exe())
        GTEST_SKIP() << "start.exe's runner finds the helper beside itself, wherever the image is";
    add_viewer();
    /* A copy of start with no helper beside it nor installed relative to it. */
    std::string lone = root / "lone/bin/start";
    mkdir((root / "lone").c_str(), 0755);
    mkdir((root / "lone/bin").c_str(), 0755);
    write_file(lone, read_file(start_exe()), 0755);
    run_result r = run(lone, {"/wait", "notes.txt"}, options());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, start_failure(no_association_text));
    /* the places it was looked for, said without KIVODEBUG */
    std::vector<std::string> said = debug_lines(r.err, ":err:");
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_NE(said[0].find("err:shell:ShellExecuteExW there is no " + root / "lone/bin/../libexec/kivo/start-documents" +
                           " or " + root / "lone/bin/start-documents" + ": documents and URLs cannot be opened"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(access(report.c_str(), F_OK) == 0);
    /* Programs start without it. */
    r = run(lone, {"/wait", dos_name(probe_exe())}, options());
    EXPECT_EQ(r.status, 7) << r.err;
}

TEST_F(Shell, FurtherDocumentsGoToOneInstanceThatTakesAList)
{
    add_instances_app("lister", "%F");
    std::string docs = root / "docs";
    mkdir(docs.c_str(), 0755);
    write_file(work + "/a.txt", "3\n");
    write_file(work + "/b c.txt", "4\n");
    write_file(docs + "/d.txt", "5\n");
    /* Each found as the first is: in /d's directory, then the current one. */
    run_result r = start({"/wait", "/d", docs, "a.txt", "b c.txt", "d.txt"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(instance("a.txt").args(),
              (std::vector<std::string>{probe_exe(), work + "/a.txt", work + "/b c.txt", docs + "/d.txt"}));
    EXPECT_FALSE(instance_ran("b c.txt"));
    EXPECT_FALSE(instance_ran("d.txt"));
}

/* Each document goes to its own application, as gio open would give it: the
 * documents of one application together (one instance when its Exec line
 * takes a list), and the first non-zero code in the order of the documents. */
TEST_F(Shell, EachDocumentGoesToItsOwnApplication)
{
    add_instances_app("lister", "%F");
    add_app("links", "--link %u", "x-scheme-handler/kivotest;");
    set_default("x-scheme-handler/kivotest", "links");
    add_app("files", "--files %f", "inode/directory;");
    set_default("inode/directory", "files");
    mkdir((work + "/dir one").c_str(), 0755);
    write_file(work + "/a.txt", "0 0.3\n");
    write_file(work + "/b.txt", "6\n");
    struct {
        std::vector<std::string> documents;
        int status;
        std::vector<std::string> listed; /* what the one lister instance got, after its name */
        std::vector<std::string> other;  /* what the probe of links or files got, after its name */
    } cases[] = {
        /* the URL's code (7) comes before b.txt's (6), a.txt's is 0 */
        {{"a.txt", "kivotest://item/42", "b.txt"}, 7, {work + "/a.txt", work + "/b.txt"}, {"--link", "kivotest://item/42"}},
        {{"dir one", "a.txt"}, 7, {work + "/a.txt"}, {"--files", work + "/dir one"}},
        {{"b.txt", "dir one"}, 6, {work + "/b.txt"}, {"--files", work + "/dir one"}},
    };
    for (auto &c : cases) {
        unlink(report.c_str());
        unlink((report + ".a.txt").c_str());
        unlink((report + ".b.txt").c_str());
        std::vector<std::string> args = c.documents;
        args.insert(args.begin(), "/wait");
        run_result r = start(args);
        EXPECT_EQ(r.status, c.status) << c.documents[0] << "\n" << r.out << r.err;
        std::vector<std::string> listed = {probe_exe()};
        listed.insert(listed.end(), c.listed.begin(), c.listed.end());
        EXPECT_EQ(instance(c.listed[0].substr(c.listed[0].rfind('/') + 1)).args(), listed) << c.documents[0];
        std::vector<std::string> other = {probe_exe()};
        other.insert(other.end(), c.other.begin(), c.other.end());
        EXPECT_EQ(seen().args(), other) << c.documents[0];
    }
}

TEST_F(Shell, ProgIdNamesTheApplicationForEveryDocument)
{
    add_instances_app("lister", "%U");
    add_app("links", "%u", "x-scheme-handler/kivotest;");
    set_default("x-scheme-handler/kivotest", "links");
    write_file(work + "/a.txt", "3\n");
    run_result r = start({"/wait", "/progIDOpen", "lister", "a.txt", "kivotest://item/42"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    /* GIO gives a local file as its path, even to %U; the URL stays a URL. */
    EXPECT_EQ(instance("a.txt").args(), (std::vector<std::string>{probe_exe(), work + "/a.txt", "kivotest://item/42"}));
    EXPECT_FALSE(access(report.c_str(), F_OK) == 0) << "links ran";
}

TEST_F(Shell, DocumentWithoutApplicationFailsTheRequestBeforeAnythingStarts)
{
    add_instances_app("lister", "%F");
    write_file(work + "/a.txt", "0\n");
    write_file(work + "/photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    for (std::string other : {"photo.png", "otherscheme://item/42"}) {
        run_result r = start({"/wait", "a.txt", other}, {"KIVODEBUG=warn+shell"});
        EXPECT_EQ(r.status, 1) << other;
        EXPECT_EQ(r.out, start_failure(no_association_text)) << other;
        EXPECT_EQ(debug_lines(r.err, "warn:shell:").size(), 1u) << other << "\n" << r.err;
        EXPECT_FALSE(instance_ran("a.txt")) << other;
    }
}

TEST_F(Shell, FurtherDocumentsGetAnInstanceEachAndTheFirstNonZeroCodeIsPassedOn)
{
    add_instances_app("single", "%f");
    /* The first ends last, the third before the second: the order of the
     * documents decides, not the order of their ends. */
    write_file(work + "/a.txt", "0 0.4\n");
    write_file(work + "/b.txt", "5 0.2\n");
    write_file(work + "/c.txt", "9\n");
    run_result r = start({"/wait", "a.txt", "b.txt", "c.txt"});
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    std::set<std::string> pids;
    for (std::string name : {"a.txt", "b.txt", "c.txt"}) {
        probe_report p = instance(name);
        EXPECT_EQ(p.args(), (std::vector<std::string>{probe_exe(), work + "/" + name})) << name;
        pids.insert(p.get("pid"));
    }
    EXPECT_EQ(pids.size(), 3u);

    /* All zero: 0, once all have ended. */
    write_file(work + "/b.txt", "0\n");
    write_file(work + "/c.txt", "0 0.3\n");
    unlink((report + ".c.txt").c_str());
    r = start({"/wait", "a.txt", "b.txt", "c.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(instance_ran("c.txt"));
}

TEST_F(Shell, MissingFurtherDocumentFailsTheRequest)
{
    add_instances_app("single", "%f");
    write_file(work + "/a.txt", "0\n");
    for (std::string missing : {std::string("nosuch.txt"), dos_name(root / "nodir/nosuch.txt")}) {
        run_result r = start({"/wait", "a.txt", missing});
        EXPECT_EQ(r.status, 1) << missing;
        EXPECT_EQ(r.out, start_failure(file_not_found_text)) << missing;
        EXPECT_FALSE(instance_ran("a.txt")) << missing;
    }
}

/* After /unix every further document is a Unix name too, as the first is: a
 * quote or a backslash in it reaches the application as it is (the relative
 * ones: documents_test.cpp). A program still gets its arguments as they were
 * given. */
TEST_F(Shell, DocumentsAfterAUnixNameAreUnixNames)
{
    add_instances_app("lister", "%F");
    std::string docs = root / "docs";
    mkdir(docs.c_str(), 0755);
    for (std::string name : {"notes.txt", "q\"uote.txt", "back\\slash.txt", "c:olon.txt"})
        write_file(docs + "/" + name, "5\n");
    write_file(work + "/notes.txt", "5\n");
    run_result r = start({"/wait", "/unix", docs + "/notes.txt", docs + "/q\"uote.txt", docs + "/back\\slash.txt",
                          docs + "/c:olon.txt", "notes.txt"});
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    /* A relative one is in the directory start was run in, not in the first one's. */
    EXPECT_EQ(instance("notes.txt").args(),
              (std::vector<std::string>{probe_exe(), docs + "/notes.txt", docs + "/q\"uote.txt",
                                        docs + "/back\\slash.txt", docs + "/c:olon.txt", work + "/notes.txt"}));

    /* One that opens no file fails as the first would, before anything starts. */
    unlink((report + ".notes.txt").c_str());
    r = start({"/wait", "/unix", docs + "/notes.txt", docs + "/nosuch\"file.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Could not translate the specified Unix filename to a DOS filename.") << r.err;
    EXPECT_FALSE(instance_ran("notes.txt"));

    /* A program takes its arguments as they are. */
    unlink(report.c_str());
    r = start({"/b", "/wait", "/unix", probe_exe(), "/no/such\"file", docs + "/notes.txt"});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), "/no/such\"file", docs + "/notes.txt"}));
}

/* An application that hands its work to a process of its own and exits: /wait
 * waits for the application, not for what it left running, which outlives
 * start. */
TEST_F(Shell, WaitEndsWithAnApplicationThatForksIntoTheBackground)
{
    std::string late = root / "late";
    write_file(root / "forking",
               "#!/bin/sh\n( PATH=/usr/bin:/bin; sleep 1; echo \"$1\" >\"" + late + "\" ) >/dev/null 2>&1 &\nexit 3\n",
               0755);
    write_file(root / "data/applications/forking.desktop",
               "[Desktop Entry]\nType=Application\nName=forking\nExec=\"" + root / "forking" +
                   "\" %f\nMimeType=text/plain;\n");
    set_default("text/plain", "forking");
    write_file(work + "/notes.txt", "notes\n");
    run_result r = start({"/wait", "notes.txt"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_FALSE(access(late.c_str(), F_OK) == 0) << "start waited for the background";
    EXPECT_TRUE(eventually([&] { return read_file(late) == work + "/notes.txt\n"; })) << "the background did not outlive start";
}

} // namespace

namespace {

/* The applications that opened the documents are in start's kill-on-close job
 * from their first step: a start killed while it waits takes them with it. */
TEST_F(Shell, KilledStartTakesItsApplicationsWithIt)
{
    add_instances_app("each", "%f");
    write_file(work + "/a.txt", "0\n");
    write_file(work + "/b.txt", "0\n");
    run_result r;
    std::thread waiting([&] { r = start({"/wait", "a.txt", "b.txt"}, {"PROBE_SLEEP=30"}); });
    bool up = eventually([&] { return instance_ran("a.txt") && instance_ran("b.txt"); });
    int a = atoi(instance("a.txt").get("pid").c_str()), b = atoi(instance("b.txt").get("pid").c_str());
    int launcher = atoi(instance("a.txt").get("ppid").c_str());
    if (up)
        kill(launcher, SIGKILL);
    waiting.join();
    ASSERT_TRUE(up) << r.err;
    EXPECT_EQ(r.status, -SIGKILL);
    EXPECT_TRUE(eventually([&] { return !running(a) && !running(b); })) << "an application outlived start";
    kill(a, SIGKILL);
    kill(b, SIGKILL);
}

} // namespace
