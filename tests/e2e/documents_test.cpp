/* Documents as the user named them, each to the application GIO would give
 * it, and failures that say which document and why: every case against a
 * desktop of our own (desktop.h), and where GIO decides, against gio itself
 * on the same desktop. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "harness.h"

using namespace e2e;

namespace {

const char no_association_text[] = "No application is associated with the specified file for this operation.";
const char file_not_found_text[] = "File not found.";
const char unix_failure_text[] = "Could not translate the specified Unix filename to a DOS filename.";

std::vector<std::string> with_wait(std::vector<std::string> args)
{
    args.insert(args.begin(), "/wait");
    return args;
}

/* The one err line of a failed start, as "err:CHANNEL: MESSAGE": what it
 * said besides its text. */
std::string failure_line(const run_result &r)
{
    std::vector<std::string> lines = debug_lines(r.err, ":err:");
    if (lines.size() != 1)
        return "(" + std::to_string(lines.size()) + " err lines) " + r.err;
    const std::string &line = lines[0];
    size_t channel = line.find(":err:") + 5, function = line.find(':', channel);
    size_t message = line.find(' ', function);
    return "err:" + line.substr(channel, function - channel) + ": " +
           (message == std::string::npos ? "" : line.substr(message + 1));
}

/* A name as the lines show it: L"..." with \\ and \" escaped. */
std::string shown(const std::string &name)
{
    std::string out = "L\"";
    for (char c : name)
        out += c == '\\' ? std::string("\\\\") : c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

class Documents : public ::testing::Test, protected documents_desktop {
protected:
    std::string gio = machine_program("gio");

    void SetUp() override
    {
        if (gio.empty())
            GTEST_SKIP() << "gio is not installed (tools/install-deps-test.sh installs libglib2.0-bin)";
    }

    run_result gio_open(const std::vector<std::string> &names, const std::vector<std::string> &env = {})
    {
        std::vector<std::string> args = {"open"};
        args.insert(args.end(), names.begin(), names.end());
        return run(gio, args, options(env));
    }

    /* What the application got from gio open (which may return before it runs). */
    probe_report gio_opened(const std::string &name, const std::string &reported)
    {
        unlink(reported.c_str());
        run_result r = gio_open({name});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        EXPECT_TRUE(eventually([&] { return access(reported.c_str(), F_OK) == 0; })) << name << "\n" << r.err;
        return read_probe(reported);
    }

    /* The content type gio gives a file. */
    std::string gio_type(const std::string &name)
    {
        run_result r = run(gio, {"info", "-a", "standard::content-type", name}, options());
        size_t at = r.out.find("standard::content-type: ");
        return at == std::string::npos ? "(none) " + r.err : r.out.substr(at + 24, r.out.find('\n', at) - at - 24);
    }
};

/* After /unix every document is a Unix name in the directory start was run
 * in, as gio open takes a relative name, whatever its bytes; a relative
 * further document is never looked for in the first one's folder. */
TEST_F(Documents, EachUnixNameIsTheFileWhereStartWasRun)
{
    add_instances_app("lister", "%F");
    mkdir((work + "/other").c_str(), 0755);
    mkdir((work + "/sub").c_str(), 0755);
    for (std::string name : {"other/a.txt", "rel.txt", "other/rel.txt", "back\\slash.txt", "say \"hi\".txt",
                             "star*.txt", "colon:a.txt", "sub/what?.txt", "pipe|<in>.txt", "\xff\xfe.txt"})
        write_file(work + "/" + name, "3\n");
    struct {
        std::vector<std::string> names; /* as start gets them after /unix */
        std::vector<std::string> gio;   /* as gio open is given them: the same, but for a name it takes for a URI */
    } cases[] = {
        {{work + "/other/a.txt", "rel.txt"}, {work + "/other/a.txt", "rel.txt"}},
        {{"back\\slash.txt", "say \"hi\".txt", "star*.txt", "colon:a.txt"},
         {"back\\slash.txt", "say \"hi\".txt", "star*.txt", "./colon:a.txt"}}, /* bare, gio's is the scheme colon */
        {{"star*.txt", "sub/what?.txt", "./pipe|<in>.txt", "back\\slash.txt", "\xff\xfe.txt"},
         {"star*.txt", "sub/what?.txt", "./pipe|<in>.txt", "back\\slash.txt", "\xff\xfe.txt"}},
    };
    for (auto &c : cases) {
        std::vector<std::string> expected = {probe_exe()};
        for (auto &name : c.gio) {
            std::string base = name.substr(name.rfind('/') + 1);
            probe_report p = gio_opened(name, report + "." + base);
            ASSERT_EQ(p.args().size(), 2u) << name;
            expected.push_back(p.args()[1]);
        }
        std::string first = c.names[0].substr(c.names[0].rfind('/') + 1);
        unlink((report + "." + first).c_str());
        std::vector<std::string> args = c.names;
        args.insert(args.begin(), "/unix");
        run_result r = start(with_wait(args));
        EXPECT_EQ(r.status, 3) << c.names[0] << "\n" << r.out << r.err;
        EXPECT_EQ(instance(first).args(), expected) << c.names[0];
    }
    /* without /unix, a relative further document is found in /d's directory first, as before */
    std::vector<std::string> with_d = {"/d", work + "/other", "a.txt", "rel.txt"};
    run_result r = start(with_wait(with_d));
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(instance("a.txt").args(), (std::vector<std::string>{probe_exe(), work + "/other/a.txt", work + "/other/rel.txt"}));
}

/* A name after /unix that is a file is that file before it is a URL; one that
 * is no file but a URL goes to the URL's application. */
TEST_F(Documents, AUnixNameThatIsAFileIsThatFileBeforeItIsAUrl)
{
    add_instances_app("lister", "%F");
    add_app("links", "--link %u", "x-scheme-handler/kivotest;");
    set_default("x-scheme-handler/kivotest", "links");
    write_file(work + "/a.txt", "3\n");
    write_file(work + "/kivotest:item", "3\n");
    /* gio takes the bare name for a URI; by its path it opens the file */
    EXPECT_EQ(gio_opened("./kivotest:item", report + ".kivotest:item").args(),
              (std::vector<std::string>{probe_exe(), work + "/kivotest:item"}));
    run_result r = start({"/wait", "/unix", "a.txt", "kivotest:item"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(instance("a.txt").args(), (std::vector<std::string>{probe_exe(), work + "/a.txt", work + "/kivotest:item"}));
    EXPECT_FALSE(access(report.c_str(), F_OK) == 0) << "the URL's application ran";
    r = start({"/wait", "/unix", "kivotest:item"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(instance_ran("kivotest:item"));

    unlink((work + "/kivotest:item").c_str());
    EXPECT_EQ(gio_opened("kivotest:item", report).args(), (std::vector<std::string>{probe_exe(), "--link", "kivotest:item"}));
    for (auto args : {std::vector<std::string>{"/wait", "/unix", "kivotest:item"},
                      std::vector<std::string>{"/wait", "/unix", work + "/a.txt", "kivotest:item"}}) {
        unlink(report.c_str());
        r = start(args);
        EXPECT_EQ(r.status, args.size() == 3 ? 7 : 3) << args.back() << "\n" << r.out << r.err;
        EXPECT_TRUE(eventually([&] { return access(report.c_str(), F_OK) == 0; })) << r.err;
        EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), "--link", "kivotest:item"}));
    }
}

/* An application that declares its working directory (Path=) gets it, as
 * gio open gives it; /d and /unix set one only for an application that
 * declares none. */
TEST_F(Documents, TheApplicationsOwnPathIsItsWorkingDirectory)
{
    std::string home = root / "apphome", docs = root / "docs";
    mkdir(home.c_str(), 0755);
    mkdir(docs.c_str(), 0755);
    write_file(work + "/notes.txt", "notes\n");
    write_file(docs + "/notes.txt", "notes\n");
    std::vector<std::vector<std::string>> requests = {
        {"notes.txt"}, {"/unix", docs + "/notes.txt"}, {"/d", docs, "notes.txt"}, {"/d", dos_name(docs), "notes.txt"}};

    add_app("inplace", "%f", "text/plain;", "Path=" + home + "\n");
    set_default("text/plain", "inplace");
    EXPECT_EQ(gio_opened("notes.txt", report).get("cwd"), home);
    for (auto &args : requests) {
        unlink(report.c_str());
        run_result r = start(with_wait(args));
        EXPECT_EQ(r.status, 7) << args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(seen().get("cwd"), home) << args[0];
    }

    add_app("inplace", "%f", "text/plain;");
    EXPECT_EQ(gio_opened("notes.txt", report).get("cwd"), work);
    std::vector<std::string> cwds = {work, docs, docs, docs};
    for (size_t i = 0; i < requests.size(); i++) {
        unlink(report.c_str());
        run_result r = start(with_wait(requests[i]));
        EXPECT_EQ(r.status, 7) << requests[i][0] << "\n" << r.out << r.err;
        EXPECT_EQ(seen().get("cwd"), cwds[i]) << requests[i][0];
    }
}

/* GIO's content type of each kind of file, the empty one without an
 * extension included: start says the type it found no application for. */
TEST_F(Documents, ContentTypesAreThoseGioGives)
{
    write_file(work + "/TODO", "");
    write_file(work + "/empty.txt", "");
    write_file(work + "/notes", "plain words\n");
    write_file(work + "/blob", std::string("\x7f\x01\x02\x00\xff\xfe", 6));
    write_file(work + "/blob.zzqq", std::string("zz\x00\x01\x02", 5));
    write_file(work + "/picture.png", "not a picture\n");
    write_file(work + "/header", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    write_file(work + "/page.html", "<html><body>x</body></html>\n");
    write_file(work + "/run.sh", "#!/bin/sh\necho\n");
    mkdir((work + "/folder").c_str(), 0755);
    ASSERT_EQ(mkfifo((work + "/pipe").c_str(), 0644), 0);
    const std::string prefix = ": no application opens ";
    for (std::string name : {"TODO", "empty.txt", "notes", "blob", "blob.zzqq", "picture.png", "header", "page.html",
                             "run.sh", "folder", "pipe"}) {
        std::string type = gio_type(name);
        run_result r = start({"/wait", "/unix", name});
        EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
        EXPECT_EQ(r.out, start_failure(no_association_text)) << name;
        std::string line = failure_line(r);
        size_t at = line.find(prefix);
        ASSERT_NE(at, std::string::npos) << name << ": " << line;
        EXPECT_EQ(line.substr(at + prefix.size(), line.find(':', at + prefix.size()) - at - prefix.size()), type)
            << name;
    }

    /* so the empty file opens in the editor, as gio opens it */
    add_app("editor", "%f", "text/plain;");
    set_default("text/plain", "editor");
    EXPECT_EQ(gio_opened("TODO", report).args(), (std::vector<std::string>{probe_exe(), work + "/TODO"}));
    unlink(report.c_str());
    run_result r = start({"/wait", "TODO"});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_EQ(seen().args(), (std::vector<std::string>{probe_exe(), work + "/TODO"}));
}

/* file: URLs with a fragment, and a default for file: URLs, which gio gives
 * every local file. */
TEST_F(Documents, FileUrlsAndTheirDefaultAsGioTakesThem)
{
    write_file(work + "/page.html", "<html></html>\n");
    write_file(work + "/notes.txt", "notes\n");
    add_app("viewer", "%f", "text/plain;");
    set_default("text/plain", "viewer");
    std::string url = "file://" + work + "/page.html";
    struct {
        std::string app_args, name;
    } cases[] = {
        {"--path %f", url + "#part"}, {"--uri %u", url + "#part"}, {"--uri %u", url}, {"--list %U", url + "#part"},
    };
    for (auto &c : cases) {
        add_app("pages", c.app_args, "text/html;");
        set_default("text/html", "pages");
        probe_report expected = gio_opened(c.name, report);
        unlink(report.c_str());
        run_result r = start({"/wait", c.name});
        EXPECT_EQ(r.status, 7) << c.app_args << " " << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(seen().args(), expected.args()) << c.app_args << " " << c.name;
    }

    /* a default for file: URLs takes every local file, by its name or its URL */
    add_app("files", "--files %u", "x-scheme-handler/file;");
    set_default("x-scheme-handler/file", "files");
    /* start takes a Unix path for an option: the folder goes by its DOS name */
    for (auto names : {std::pair<std::string, std::string>{"notes.txt", "notes.txt"}, {url + "#part", url + "#part"},
                       {dos_name(work), work}}) {
        const std::string &name = names.second;
        probe_report expected = gio_opened(name, report);
        EXPECT_EQ(expected.args().size() > 1 ? expected.args()[1] : "", "--files") << name;
        unlink(report.c_str());
        run_result r = start({"/wait", names.first});
        EXPECT_EQ(r.status, 7) << name << "\n" << r.out << r.err;
        EXPECT_EQ(seen().args(), expected.args()) << name;
    }
}

/* Nothing starts until every document's application is known to start: a
 * program that cannot be executed is found before the first starts, and an
 * instance that fails when it starts takes back those started before it. */
TEST_F(Documents, NothingStartsUntilEveryApplicationIsKnownToStart)
{
    add_instances_app("each", "%f");
    write_file(work + "/a.txt", "0\n");
    write_file(work + "/b.png", "0\n");
    write_file(work + "/c.log", "0\n");
    write_file(root / "bin/broken", "#!/nonexistent/interpreter\n", 0755);
    write_file(root / "data/applications/broken.desktop",
               "[Desktop Entry]\nType=Application\nName=broken\nExec=broken %f\nMimeType=image/png;\n");
    set_default("image/png", "broken");
    const std::string broken_line = "err:shell: " + shown(work + "/b.png") +
                                    " goes to broken.desktop (image/png), whose program " + root / "bin/broken" +
                                    " cannot be executed: the interpreter /nonexistent/interpreter of " +
                                    root / "bin/broken" + " is missing";
    /* with a document before it, and the one document alone: the same words */
    for (const char *first : {"a.txt", "b.png"}) {
        std::vector<std::string> args = {"/wait", first};
        if (std::string(first) == "a.txt")
            args.push_back("b.png");
        run_result r = start(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, start_failure("Bad EXE format for " + dos_name(work + "/" + first) + "."));
        EXPECT_EQ(failure_line(r), broken_line) << first;
        EXPECT_FALSE(instance_ran("a.txt"));
    }

    /* an application in a terminal, where there is none: the one before it never runs */
    add_app("term", "%f", "text/x-log;", "Terminal=true\n");
    set_default("text/x-log", "term");
    run_result r = start({"/wait", "a.txt", "c.log"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, start_failure("No terminal is available to run the program in."));
    EXPECT_EQ(failure_line(r), "err:shell: " + shown(work + "/c.log") +
                                   " goes to term.desktop (text/x-log), which could not be started: No terminal is "
                                   "available to run the program in.");
    EXPECT_FALSE(instance_ran("a.txt"));
    EXPECT_FALSE(access(report.c_str(), F_OK) == 0);
}

/* Every failure of a document names it, its type and what to do, in one err
 * line after the text, which stays the command's own; KIVODEBUG=err-shell
 * leaves the line out, never the text. */
TEST_F(Documents, EveryFailureSaysWhichDocumentAndWhy)
{
    std::string notes = add_viewer();
    write_file(work + "/blob.zzqq", std::string("zz\x00\x01\x02", 5));
    std::string docs = root / "docs";
    mkdir(docs.c_str(), 0755);
    write_file(docs + "/notes.txt", "notes\n");
    const std::string octet = "application/octet-stream";
    struct {
        std::vector<std::string> args;
        std::string text, line;
    } cases[] = {
        {{"blob.zzqq"}, start_failure(no_association_text),
         "err:shell: " + shown(work + "/blob.zzqq") + ": no application opens " + octet +
             ": choose one with xdg-mime default APP.desktop " + octet},
        {{"notes.txt", "blob.zzqq"}, start_failure(no_association_text),
         "err:shell: " + shown(work + "/blob.zzqq") + ": no application opens " + octet +
             ": choose one with xdg-mime default APP.desktop " + octet},
        {{"otherscheme://item/42"}, start_failure(no_association_text),
         "err:shell: L\"otherscheme://item/42\": no application opens x-scheme-handler/otherscheme: choose one with "
         "xdg-mime default APP.desktop x-scheme-handler/otherscheme"},
        {{"/progIDOpen", "nosuch", "notes.txt"}, start_failure(no_association_text),
         "err:shell: L\"nosuch\" names no application: no nosuch.desktop is installed in the applications "
         "directories of XDG_DATA_HOME and XDG_DATA_DIRS"},
        {{"notes.txt", "nosuch.txt"}, start_failure(file_not_found_text),
         "err:shell: L\"nosuch.txt\" is no file: looked for in the current directory"},
        {{"/d", docs, "notes.txt", "nosuch.txt"}, start_failure(file_not_found_text),
         "err:shell: L\"nosuch.txt\" is no file: looked for in " + shown(docs) + ", then in the current directory"},
        {{"file://" + work + "/nosuch.txt#part"}, start_failure(file_not_found_text),
         "err:shell: " + shown("file://" + work + "/nosuch.txt#part") + " names no file that exists"},
        {{"/unix", notes, "nosuch.txt"}, unix_failure_text,
         "err:start: L\"nosuch.txt\" cannot be opened: no such file or directory"},
    };
    for (auto &c : cases) {
        unlink(report.c_str());
        run_result r = start(with_wait(c.args));
        EXPECT_EQ(r.status, 1) << c.args.back() << "\n" << r.err;
        EXPECT_EQ(r.out, c.text) << c.args.back();
        EXPECT_EQ(failure_line(r), c.line) << c.args.back();
        EXPECT_FALSE(access(report.c_str(), F_OK) == 0) << c.args.back();
        r = start(with_wait(c.args), {"KIVODEBUG=err-shell,err-start"});
        EXPECT_EQ(r.out, c.text) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
    }
    /* a request that a PATHEXT candidate satisfies after all has nothing to
     * say: a picture without an application, found by the shell in /d's
     * directory, then the text beside it */
    write_file(docs + "/photo", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    write_file(docs + "/photo.txt", "notes\n");
    run_result r = start({"/wait", "/d", docs, "photo"}, {"PATHEXT=.txt"});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_EQ(r.err, "");
}

/* An application activated over D-Bus (DBusActivatable, a caller that does
 * not wait): its answer is awaited, and a refusal fails the start with the
 * bus's reason, which gio open gives too. */
TEST_F(Documents, ADBusActivationIsAwaitedAndItsFailureFailsTheStart)
{
    std::string session = machine_program("dbus-run-session"), daemon = machine_program("dbus-daemon");
    if (session.empty() || daemon.empty())
        GTEST_SKIP() << "dbus-run-session or dbus-daemon is not installed (tools/install-deps-test.sh installs dbus-daemon)";
#ifndef DBUS_APPLICATION_EXE
    GTEST_SKIP() << "no test application for D-Bus (GIO's development files were missing at the build)";
#else
    std::string notes = work + "/notes.txt";
    write_file(notes, "notes\n");
    add_app("org.example.Viewer", "%f", "text/plain;", "DBusActivatable=true\n");
    set_default("text/plain", "org.example.Viewer");
    std::string services = root / "data/dbus-1";
    mkdir(services.c_str(), 0755);
    mkdir((services + "/services").c_str(), 0755);
    std::string called = root / "called";
    auto serve = [&](const std::string &mode) {
        write_file(services + "/services/org.example.Viewer.service",
                   "[D-BUS Service]\nName=org.example.Viewer\nExec=" DBUS_APPLICATION_EXE " org.example.Viewer " +
                       called + " " + mode + "\n");
    };
    auto on_a_bus = [&](const std::string &program, const std::vector<std::string> &args) {
        std::vector<std::string> all = {"--dbus-daemon=" + daemon, "--", program};
        all.insert(all.end(), args.begin(), args.end());
        run_options o = options();
        o.timeout = 90;
        return run(session, all, o);
    };
    /* what gio said after the document's URI */
    auto reason = [](const run_result &r) {
        size_t at = r.err.find("gio: file://");
        at = at == std::string::npos ? at : r.err.find(": ", at + 5);
        return at == std::string::npos ? "(none) " + r.err : r.err.substr(at + 2, r.err.find('\n', at) - at - 2);
    };
    const std::string activated = "err:shell: " + shown(notes) + " goes to org.example.Viewer.desktop (text/plain), "
                                                                 "which D-Bus did not activate: ";

    /* no service provides the name */
    run_result g = on_a_bus(gio, {"open", "notes.txt"});
    EXPECT_EQ(g.status, 2) << g.err;
    run_result r = on_a_bus(start_exe(), {"notes.txt"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, start_failure("An error occurred in sending the command to the application."));
    EXPECT_EQ(failure_line(r), activated + reason(g));
    EXPECT_FALSE(access(report.c_str(), F_OK) == 0);

    /* one that answers: opened, no process of ours */
    serve("");
    for (const std::string &program : {gio, start_exe()}) {
        unlink(called.c_str());
        r = program == gio ? on_a_bus(gio, {"open", "notes.txt"}) : on_a_bus(program, {"notes.txt"});
        EXPECT_EQ(r.status, 0) << program << "\n" << r.out << r.err;
        EXPECT_EQ(read_file(called), "open\nfile://" + notes + "\n") << program;
    }
    EXPECT_FALSE(access(report.c_str(), F_OK) == 0) << "the Exec line ran";

    /* one that never answers: as long as GDBus waits by default, for both */
    serve("silent");
    run_result late_gio;
    std::thread other([&] { late_gio = on_a_bus(gio, {"open", "notes.txt"}); });
    r = on_a_bus(start_exe(), {"notes.txt"});
    other.join();
    EXPECT_EQ(late_gio.status, 2) << late_gio.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, start_failure("The operation timed out."));
    EXPECT_EQ(failure_line(r), activated + reason(late_gio));
#endif
}

/* One %F application that two types go to takes both in one instance. */
TEST_F(Documents, TwoTypesOfOneApplicationGoToOneInstance)
{
    add_instances_app("lister", "%F", "text/plain");
    set_default("image/png", "lister");
    write_file(work + "/a.txt", "4\n");
    write_file(work + "/b.png", "5\n");
    run_result r = start({"/wait", "a.txt", "b.png"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(instance("a.txt").args(), (std::vector<std::string>{probe_exe(), work + "/a.txt", work + "/b.png"}));
    EXPECT_FALSE(instance_ran("b.png"));
}

/* Across interleaved applications the exit code is the first non-zero one in
 * the order of the documents, not in the order of the applications. */
TEST_F(Documents, TheExitCodeFollowsTheDocumentsAcrossApplications)
{
    add_instances_app("texts", "%f", "text/plain");
    add_instances_app("pictures", "%f", "image/png");
    struct {
        std::string a, b, c;
        int status;
    } cases[] = {{"0", "5", "9", 5}, {"0", "0", "9", 9}, {"6 0.3", "5", "9", 6}};
    for (auto &c : cases) {
        write_file(work + "/a.txt", c.a + "\n");
        write_file(work + "/b.png", c.b + "\n");
        write_file(work + "/c.txt", c.c + "\n");
        run_result r = start({"/wait", "a.txt", "b.png", "c.txt"});
        EXPECT_EQ(r.status, c.status) << c.a << " " << c.b << " " << c.c << "\n" << r.out << r.err;
        for (std::string name : {"a.txt", "b.png", "c.txt"})
            EXPECT_EQ(instance(name).args(), (std::vector<std::string>{probe_exe(), work + "/" + name})) << name;
    }
}

/* NoDefaultCurrentDirectoryInExePath keeps programs, not documents, out of
 * the current directory. */
TEST_F(Documents, NoDefaultCurrentDirectoryInExePathLeavesDocumentsAlone)
{
    add_instances_app("lister", "%F");
    write_file(work + "/a.txt", "3\n");
    write_file(work + "/b.txt", "3\n");
    for (auto args : {std::vector<std::string>{"/wait", "a.txt"}, std::vector<std::string>{"/wait", "a.txt", "b.txt"}}) {
        unlink((report + ".a.txt").c_str());
        run_result r = start(args, {"NoDefaultCurrentDirectoryInExePath=1"});
        EXPECT_EQ(r.status, 3) << args.size() << "\n" << r.out << r.err;
        std::vector<std::string> expected = {probe_exe()};
        for (size_t i = 1; i < args.size(); i++)
            expected.push_back(work + "/" + args[i]);
        EXPECT_EQ(instance("a.txt").args(), expected);
    }
}

} // namespace
