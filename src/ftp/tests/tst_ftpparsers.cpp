// Pure parsers of the engine: reply table, passive replies, PORT arguments, listings, addresses.
#include "ftp/Listing.h"
#include "ftp/Reply.h"
#include "ftp/Result.h"
#include "ftp/Url.h"

#include <gtest/gtest.h>

using namespace zephra::ftp;

TEST(ReplyTable, ErrorColumnAndReasons)
{
    struct Row {
        int code;
        const char* line;
        bool error;
        const char* reason;  // as reported; nullptr: not looked at
    };
    const Row rows[] = {
        {550, "550 nope", true,
         "The requested file/directory action was aborted because the file/directory was not found or you don't have access."},
        {200, "200 ok", false, "The previous command was successfull."},
        {226, "226 done", false, nullptr},
        // The table marks these as errors although their class says otherwise.
        {110, "110 MARK", true, nullptr},
        {202, "202 superfluous", true, nullptr},
        {332, "332 account", true, nullptr},
        // "line" rows and codes outside the table report the trimmed reply line; the latter are
        // judged by their class.
        {257, "257 \"/new\" created ", false, "257 \"/new\" created"},
        {534, "534 Policy", true, "534 Policy"},
        {221, "221 bye", false, nullptr},
    };
    for (const Row& row : rows) {
        const Reply reply{row.code, {QString::fromLatin1(row.line)}};
        EXPECT_EQ(isErrorReply(reply), row.error) << row.line;
        if (row.reason) {
            EXPECT_EQ(replyReason(reply), QString::fromLatin1(row.reason)) << row.line;
        }
    }
    EXPECT_EQ(Result::source(), "FTP Command");
    EXPECT_EQ(makeError(ErrorKind::Reply, 530, "530 Login incorrect.").description, "User not logged in correct.");
}

TEST(PassiveReply, Table)
{
    struct Row {
        const char* name;
        const char* line;
        int port;  // -1: refused
    };
    const Row rows[] = {
        {"vsftpd", "227 Entering Passive Mode (127,0,0,1,117,49).", 117 * 256 + 49},
        {"pyftpdlib", "227 Entering passive mode (127,0,0,1,195,80).", 195 * 256 + 80},
        {"host and port", "227 Entering Passive Mode (10,0,0,7,4,1)", 1025},
        {"text after the list", "227 Entering Passive Mode (10,0,0,7,4,1) now, ok", 1025},
        {"earlier parenthesis", "227 Passive (really) mode (10,0,0,7,4,1)", 1025},
        {"blanks inside", "227 Entering Passive Mode ( 127, 0, 0, 1, 4, 1 )", 1025},
        {"number above 255", "227 Entering Passive Mode (127,0,0,1,256,1)", -1},
        {"host above 255", "227 Entering Passive Mode (300,0,0,1,4,1)", -1},
        {"negative", "227 Entering Passive Mode (127,0,0,1,-4,1)", -1},
        {"five numbers", "227 Entering Passive Mode (127,0,0,4,1)", -1},
        {"no parentheses", "227 Entering Passive Mode 127,0,0,1,4,1", -1},
        {"refusal", "The previous command used by this program is unrecognized by the server.", -1},
        {"port zero", "227 Entering Passive Mode (127,0,0,1,0,0)", -1},
        {"not numbers", "227 Entering Passive Mode (a,b,c,d,e,f)", -1},
    };
    for (const Row& row : rows) {
        const auto port = parsePassiveReply(QString::fromLatin1(row.line));
        if (row.port < 0)
            EXPECT_FALSE(port.has_value()) << row.name;
        else
            EXPECT_EQ(port.value_or(0), row.port) << row.name;
    }
}

TEST(PortArgumentAndAnnouncedSize, Examples)
{
    EXPECT_EQ(portArgument(QHostAddress("192.168.1.5"), 4660), "192,168,1,5,18,52");
    EXPECT_EQ(portArgument(QHostAddress("127.0.0.1"), 255), "127,0,0,1,0,255");
    EXPECT_EQ(portArgument(QHostAddress("::1"), 21), "");
    EXPECT_EQ(announcedSize(u"150 Opening BINARY mode data connection for big.bin (1073741824 bytes)."), 1073741824);
    EXPECT_EQ(announcedSize(u"150 File status okay. About to open data connection."), -1);
    EXPECT_EQ(announcedSize(u"150 Opening data connection for a (1 byte)"), 1);
}

TEST(Listing, LinesByFormat)
{
    const QDate today(2024, 6, 15);
    struct Row {
        const char* name;
        const char* line;
        const char* entryName;  // nullptr: not an entry
        bool directory;
        qint64 size;
    };
    const Row rows[] = {
        {"vsftpd file", "-rw-r--r--    1 0        0               6 Dec 06 09:11 a.txt", "a.txt", false, 6},
        {"vsftpd dir", "drwxr-xr-x    2 0        0            4096 Jan 01  2020 sub", "sub", true, 4096},
        {"pyftpdlib file", "-rw-r--r--   1 root     root         3072 Jun 01 10:00 data.bin", "data.bin", false, 3072},
        {"pure-ftpd", "-rw-r--r--    1 1000       1000             12 Mar  3 12:34 notes.txt", "notes.txt", false, 12},
        {"no group", "-rw-r--r-- 1 owner 1234 Jan 1 2020 nogroup.txt", "nogroup.txt", false, 1234},
        {"blanks in name", "-rw-r--r--    1 0        0               6 Dec 06 09:11 my file  two.txt", "my file  two.txt", false, 6},
        {"leading blank in name", "-rw-r--r--    1 0        0               6 Dec 06 09:11  lead.txt", " lead.txt", false, 6},
        {"symlink", "lrwxrwxrwx    1 0        0               7 Dec 06 09:11 link name -> target/x", "link name", false, 7},
        {"name like a date", "-rw-r--r--    1 0        0               6 Dec 06 09:11 Jan 01 10:00 x", "Jan 01 10:00 x", false, 6},
        {"IIS dir", "01-01-24  10:00AM       <DIR>          Program Files", "Program Files", true, -1},
        {"IIS file", "12-31-23  11:59PM                 1234 report 2023.txt", "report 2023.txt", false, 1234},
        {"short dir", "d some dir", "some dir", true, -1},
        {"short file", "- a file.txt", "a file.txt", false, -1},
        {"total", "total 12", nullptr, false, 0},
        {"blank", "", nullptr, false, 0},
        {"garbage", "this is not a listing line", nullptr, false, 0},
        {"CR kept off the name", "-rw-r--r-- 1 0 0 6 Dec 06 09:11 cr.txt\r", "cr.txt", false, 6},
    };
    for (const Row& row : rows) {
        const auto entry = parseListingLine(QByteArrayView(row.line), today);
        if (!row.entryName) {
            EXPECT_FALSE(entry.has_value()) << row.name;
            continue;
        }
        ASSERT_TRUE(entry.has_value()) << row.name;
        EXPECT_EQ(entry->name, QString::fromUtf8(row.entryName)) << row.name;
        EXPECT_EQ(entry->isDirectory, row.directory) << row.name;
        EXPECT_EQ(entry->size, row.size) << row.name;
    }
}

TEST(Listing, DatesAndLinks)
{
    const QDate today(2024, 6, 15);
    const auto recent = parseListingLine("-rw-r--r-- 1 0 0 6 Jun 01 10:05 a", today);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->modified, QDateTime(QDate(2024, 6, 1), QTime(10, 5), Qt::UTC));
    // A month later than today without a year belongs to last year.
    const auto lastYear = parseListingLine("-rw-r--r-- 1 0 0 6 Dec 24 08:00 b", today);
    ASSERT_TRUE(lastYear);
    EXPECT_EQ(lastYear->modified.date(), QDate(2023, 12, 24));
    const auto link = parseListingLine("lrwxrwxrwx 1 0 0 7 Dec 06 2020 l -> /etc/passwd", today);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isSymLink);
    EXPECT_EQ(link->linkTarget, "/etc/passwd");
    const auto iis = parseListingLine("01-02-24  01:30PM  5 x", today);
    ASSERT_TRUE(iis);
    EXPECT_EQ(iis->modified, QDateTime(QDate(2024, 1, 2), QTime(13, 30), Qt::UTC));
}

TEST(Listing, WholeListingLineEndsAndBytes)
{
    // LF-only and CRLF line ends, a name that is not UTF-8 keeps its bytes.
    const QByteArray listing = "total 8\n"
                               "drwxr-xr-x 2 0 0 4096 Jan 01 2020 dir\r\n"
                               "-rw-r--r-- 1 0 0 3 Jan 01 2020 caf\xc3\xa9.txt\n"
                               "-rw-r--r-- 1 0 0 3 Jan 01 2020 latin\xe9.txt\n";
    const auto entries = parseListing(listing, QDate(2024, 1, 1));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].name, "dir");
    EXPECT_EQ(entries[1].name, QString::fromUtf8("caf\xc3\xa9.txt"));
    EXPECT_EQ(entries[2].rawName, QByteArray("latin\xe9.txt"));
    EXPECT_EQ(entries[2].name.size(), 10);
}

TEST(Listing, HostileNamesAreNotSafeLocalNames)
{
    EXPECT_TRUE(isSafeLocalName("report 2023.txt"));
    EXPECT_TRUE(isSafeLocalName(QString::fromUtf8("caf\xc3\xa9")));
    EXPECT_TRUE(isSafeLocalName("..x"));
    for (const char* bad : {"", ".", "..", "../etc/passwd", "a/b", "a\\b", "..\\..\\boot.ini", "bell\a", "esc\x1b[2J", "tab\tname"})
        EXPECT_FALSE(isSafeLocalName(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(isSafeLocalName(QStringLiteral("del") + QChar(0x7f)));
}

TEST(FtpUrl, PartsArePercentDecoded)
{
    QString error;
    const auto full = parseFtpUrl("ftp://us%40er:p%3Ass%20w@127.0.0.1:2121/dir%20one/file%23.txt", &error);
    ASSERT_TRUE(full) << error.toStdString();
    EXPECT_EQ(full->host, "127.0.0.1");
    EXPECT_EQ(full->port, 2121);
    EXPECT_EQ(full->user, "us@er");
    EXPECT_EQ(full->password, "p:ss w");
    EXPECT_EQ(full->path, "dir one/file#.txt");

    const auto anonymous = parseFtpUrl("ftp://example.org/", &error);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->user, "anonymous");
    EXPECT_EQ(anonymous->port, 21);
    EXPECT_EQ(anonymous->path, "");

    const auto absolute = parseFtpUrl("ftp://h/%2Fetc/motd", &error);
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->path, "/etc/motd");

    // A decoded line break stays in the path; the engine refuses to send it.
    const auto injected = parseFtpUrl("ftp://h/a%0D%0ADELE%20b", &error);
    ASSERT_TRUE(injected);
    EXPECT_TRUE(injected->path.contains('\n'));

    EXPECT_FALSE(parseFtpUrl("http://h/x", &error));
    EXPECT_FALSE(parseFtpUrl("ftp:///nohost", &error));
}
