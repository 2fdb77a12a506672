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
        // RFC 1123 4.1.2.6: the numbers need no parentheses (fault: refused before).
        {"no parentheses", "227 Entering Passive Mode 127,0,0,1,4,1", 1025},
        {"no parentheses, equals sign", "227 Entering Passive Mode =127,0,0,1,4,1", 1025},
        {"no parentheses, text after", "227 Passive 10,0,0,7,4,1 ok", 1025},
        {"no parentheses, five numbers", "227 Entering Passive Mode 127,0,0,4,1", -1},
        {"no parentheses, above 255", "227 Entering Passive Mode 127,0,0,1,256,1", -1},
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

TEST(DirectoryReply, Table)
{
    struct Row {
        const char* name;
        QByteArray line;
        std::optional<QByteArray> path;
    };
    const Row rows[] = {
        {"vsftpd", "257 \"/pub\" is the current directory", "/pub"},
        {"pyftpdlib", "257 \"/\" is the current directory.", "/"},
        {"blanks", "257 \"/a b/c \" ok", "/a b/c "},
        {"doubled quotes", "257 \"/say \"\"hi\"\"\" is current", "/say \"hi\""},
        {"quote at the end", "257 \"/x\"\"\" created", "/x\""},
        {"Latin-1 bytes", "257 \"/caf\xe9\" is current", "/caf\xe9"},
        {"empty", "257 \"\" odd", ""},
        {"no quotes", "257 /home is current", std::nullopt},
        {"no closing quote", "257 \"/home is current", std::nullopt},
        {"Windows style", "257 \"C:\\Users\\me\" is current", "C:\\Users\\me"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parseDirectoryReply(row.line), row.path) << row.name;
}

TEST(Features, Table)
{
    struct Row {
        const char* name;
        Reply reply;
        ServerFeatures features;
    };
    const Row rows[] = {
        {"vsftpd", {211, {"211-Features:", " EPRT", " EPSV", " MDTM", " PASV", " REST STREAM", " SIZE", " TVFS", "211 End"}},
         {.size = true, .restStream = true}},
        {"pyftpdlib", {211, {"211-Features supported:", " EPRT", " EPSV", " MDTM", " MFMT",
                             " MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;", " REST STREAM",
                             " SIZE", " TVFS", " UTF8", "211 End FEAT."}},
         {.mlsd = true, .size = true, .utf8 = true, .restStream = true}},
        {"lower case and MLSD named", {211, {"211-Extensions:", " mlsd", " utf8", "211 END"}}, {.mlsd = true, .utf8 = true}},
        {"REST without STREAM", {211, {"211-Features:", " REST", "211 End"}}, {}},
        {"the frame is not a feature", {211, {"211-SIZE", " UTF8", "211 SIZE"}}, {.utf8 = true}},
        {"not understood", {500, {"500 Unknown command."}}, {}},
        {"single line", {211, {"211 No features."}}, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parseFeatures(row.reply), row.features) << row.name;
}

TEST(PortArgumentAndAnnouncedSize, Examples)
{
    EXPECT_EQ(portArgument(QHostAddress("192.168.1.5"), 4660), "192,168,1,5,18,52");
    EXPECT_EQ(portArgument(QHostAddress("127.0.0.1"), 255), "127,0,0,1,0,255");
    EXPECT_EQ(portArgument(QHostAddress("::1"), 21), "");
    EXPECT_EQ(announcedSize(u"150 Opening BINARY mode data connection for big.bin (1073741824 bytes)."), 1073741824);
    EXPECT_EQ(announcedSize(u"150 File status okay. About to open data connection."), -1);
    EXPECT_EQ(announcedSize(u"150 Opening data connection for a (1 byte)"), 1);
    EXPECT_EQ(parseSizeReply(u"213 1048576"), 1048576);
    EXPECT_EQ(parseSizeReply(u"213 0"), 0);
    EXPECT_EQ(parseSizeReply(u"213 -5"), -1);
    EXPECT_EQ(parseSizeReply(u"213 lots"), -1);
    EXPECT_EQ(parseSizeReply(u"550 Could not get file size."), -1);
}

namespace {

// One listing line and what it must give. type: 'd' directory, '-' file, 'l' symbolic link.
// modified: "" when the line gives no date, else the time as held (UTC); utc: the line named
// the zone (MLSD, full-iso) rather than the server's wall clock.
struct LineRow {
    const char* name;
    const char* line;
    const char* entryName;  // UTF-8; nullptr: the line is no entry
    char type;
    qint64 size;
    const char* modified;
    bool utc;
    bool guessed;
    const char* linkTarget;  // UTF-8
};

void checkLines(const LineRow* begin, const LineRow* end)
{
    const QDate today(2024, 6, 15);
    for (const LineRow* row = begin; row != end; ++row) {
        const auto entry = parseListingLine(QByteArrayView(row->line), today);
        if (!row->entryName) {
            EXPECT_FALSE(entry.has_value()) << row->name;
            continue;
        }
        ASSERT_TRUE(entry.has_value()) << row->name;
        EXPECT_EQ(entry->name, QString::fromUtf8(row->entryName)) << row->name;
        EXPECT_EQ(entry->rawName, QByteArray(row->entryName)) << row->name;
        EXPECT_EQ(entry->isDirectory, row->type == 'd') << row->name;
        EXPECT_EQ(entry->isSymLink, row->type == 'l') << row->name;
        EXPECT_EQ(entry->size, row->size) << row->name;
        EXPECT_EQ(entry->modified.isValid() ? entry->modified.toUTC().toString("yyyy-MM-dd HH:mm:ss.zzz") : QString(),
                  QString::fromLatin1(row->modified))
            << row->name;
        EXPECT_EQ(entry->modifiedIsUtc, row->utc) << row->name;
        EXPECT_EQ(entry->guessed, row->guessed) << row->name;
        EXPECT_EQ(entry->linkTarget, QString::fromUtf8(row->linkTarget ? row->linkTarget : "")) << row->name;
    }
}

}  // namespace

TEST(Listing, ClassicLinesAndShortForm)
{
    const LineRow rows[] = {
        {"vsftpd file", "-rw-r--r--    1 0        0               6 Dec 06 09:11 a.txt", "a.txt", '-', 6, "2023-12-06 09:11:00.000", false, false, nullptr},
        {"vsftpd dir", "drwxr-xr-x    2 0        0            4096 Jan 01  2020 sub", "sub", 'd', 4096, "2020-01-01 00:00:00.000", false, false, nullptr},
        {"pyftpdlib file", "-rw-r--r--   1 root     root         3072 Jun 01 10:05 data.bin", "data.bin", '-', 3072, "2024-06-01 10:05:00.000", false, false, nullptr},
        {"pure-ftpd", "-rw-r--r--    1 1000       1000             12 Mar  3 12:34 notes.txt", "notes.txt", '-', 12, "2024-03-03 12:34:00.000", false, false, nullptr},
        {"no group", "-rw-r--r-- 1 owner 1234 Jan 1 2020 nogroup.txt", "nogroup.txt", '-', 1234, "2020-01-01 00:00:00.000", false, false, nullptr},
        {"blanks in name", "-rw-r--r--    1 0        0               6 Dec 06 09:11 my file  two.txt", "my file  two.txt", '-', 6, "2023-12-06 09:11:00.000", false, false, nullptr},
        {"leading blank in name", "-rw-r--r--    1 0        0               6 Dec 06 09:11  lead.txt", " lead.txt", '-', 6, "2023-12-06 09:11:00.000", false, false, nullptr},
        {"symlink", "lrwxrwxrwx    1 0        0               7 Dec 06 09:11 link name -> target/x", "link name", 'l', 7, "2023-12-06 09:11:00.000", false, false, "target/x"},
        {"symlink out of the tree", "lrwxrwxrwx 1 0 0 7 Dec 06 2020 l -> /etc/passwd", "l", 'l', 7, "2020-12-06 00:00:00.000", false, false, "/etc/passwd"},
        {"name like a date", "-rw-r--r--    1 0        0               6 Dec 06 09:11 Jan 01 10:00 x", "Jan 01 10:00 x", '-', 6, "2023-12-06 09:11:00.000", false, false, nullptr},
        {"name with a semicolon", "-rw-r--r-- 1 u g 6 Jun 01 10:05 a;b c", "a;b c", '-', 6, "2024-06-01 10:05:00.000", false, false, nullptr},
        {"device", "crw-rw-rw- 1 root root 1, 3 Jan  1  2020 null", "null", '-', 3, "2020-01-01 00:00:00.000", false, false, nullptr},
        {"IIS dir", "01-01-24  10:00AM       <DIR>          Program Files", "Program Files", 'd', -1, "2024-01-01 10:00:00.000", false, false, nullptr},
        {"IIS file", "12-31-23  11:59PM                 1234 report 2023.txt", "report 2023.txt", '-', 1234, "2023-12-31 23:59:00.000", false, false, nullptr},
        {"short dir", "d some dir", "some dir", 'd', -1, "", false, false, nullptr},
        {"short file", "- a file.txt", "a file.txt", '-', -1, "", false, false, nullptr},
        {"total", "total 12", nullptr, '-', 0, "", false, false, nullptr},
        {"blank", "", nullptr, '-', 0, "", false, false, nullptr},
        {"blanks only", "   \r", nullptr, '-', 0, "", false, false, nullptr},
        {"CR kept off the name", "-rw-r--r-- 1 0 0 6 Dec 06 09:11 cr.txt\r", "cr.txt", '-', 6, "2023-12-06 09:11:00.000", false, false, nullptr},
    };
    checkLines(std::begin(rows), std::end(rows));
}

// Guards: lines in these shapes were dropped, so those files were invisible.
TEST(Listing, IsoDatesLocalisedMonthsAndCountColumns)
{
    const LineRow rows[] = {
        {"ls --full-time", "-rw-r--r-- 1 u g 1234 2024-01-01 12:00:00.000000000 +0100 name", "name", '-', 1234, "2024-01-01 11:00:00.000", true, false, nullptr},
        {"full-iso, west of UTC", "drwxr-xr-x 2 alice staff 4096 2023-11-05 08:15:42.123456789 -0500 Project Files", "Project Files", 'd', 4096, "2023-11-05 13:15:42.123", true, false, nullptr},
        {"long-iso", "-rw-r--r-- 1 alice staff 42 2024-03-09 17:45 notes.txt", "notes.txt", '-', 42, "2024-03-09 17:45:00.000", false, false, nullptr},
        {"iso, recent", "-rw-r--r-- 1 alice staff 42 03-09 17:45 notes.txt", "notes.txt", '-', 42, "2024-03-09 17:45:00.000", false, false, nullptr},
        {"full-iso link", "lrwxrwxrwx 1 u g 9 2024-02-29 23:59:59.5 +0000 now -> then.txt", "now", 'l', 9, "2024-02-29 23:59:59.500", true, false, "then.txt"},
        {"German, day first", "-rw-r--r-- 1 anna users 2048  6. Dez 08:00 bericht.pdf", "bericht.pdf", '-', 2048, "2023-12-06 08:00:00.000", false, false, nullptr},
        {"German, month first", "-rw-r--r-- 1 anna users 2048 Dez  6 08:00 bericht.pdf", "bericht.pdf", '-', 2048, "2023-12-06 08:00:00.000", false, false, nullptr},
        {"German, with year", "drwxr-xr-x 2 anna users 4096 12. Mär 2021 Archiv", "Archiv", 'd', 4096, "2021-03-12 00:00:00.000", false, false, nullptr},
        {"German, Mai", "-rw-r--r-- 1 anna users 1 Mai 17 09:00 m", "m", '-', 1, "2024-05-17 09:00:00.000", false, false, nullptr},
        {"French", "-rw-r--r-- 1 marie users 512  6 déc.  2020 facture.txt", "facture.txt", '-', 512, "2020-12-06 00:00:00.000", false, false, nullptr},
        {"French, mars", "-rw-r--r-- 1 marie users 512 14 mars 10:30 notes", "notes", '-', 512, "2024-03-14 10:30:00.000", false, false, nullptr},
        {"French, juil.", "-rw-r--r-- 1 marie users 5 juil. 3 2019 été.txt", "été.txt", '-', 5, "2019-07-03 00:00:00.000", false, false, nullptr},
        {"French in Latin-1", "-rw-r--r-- 1 marie users 512 6 f\xe9vr. 2020 a", "a", '-', 512, "2020-02-06 00:00:00.000", false, false, nullptr},
        {"Spanish", "-rw-r--r-- 1 juan users 77 dic 15 2022 informe.odt", "informe.odt", '-', 77, "2022-12-15 00:00:00.000", false, false, nullptr},
        {"Italian", "-rw-r--r-- 1 luca users 77 mag 15 2022 a", "a", '-', 77, "2022-05-15 00:00:00.000", false, false, nullptr},
        {"Portuguese", "-rw-r--r-- 1 joao users 77 out 15 2022 a", "a", '-', 77, "2022-10-15 00:00:00.000", false, false, nullptr},
        {"Dutch", "-rw-r--r-- 1 jan users 77 mrt 15 2022 a", "a", '-', 77, "2022-03-15 00:00:00.000", false, false, nullptr},
        {"Swedish", "-rw-r--r-- 1 sven users 77 maj 15 2022 a", "a", '-', 77, "2022-05-15 00:00:00.000", false, false, nullptr},
        {"Finnish", "-rw-r--r-- 1 matti users 10 touko 5 2020 tiedosto", "tiedosto", '-', 10, "2020-05-05 00:00:00.000", false, false, nullptr},
        {"Polish", "-rw-r--r-- 1 jan users 10 paź 14 09:00 plik.txt", "plik.txt", '-', 10, "2023-10-14 09:00:00.000", false, false, nullptr},
        {"Czech", "-rw-r--r-- 1 petr users 10 24. úno 09:00 soubor.txt", "soubor.txt", '-', 10, "2024-02-24 09:00:00.000", false, false, nullptr},
        {"Hungarian", "-rw-r--r-- 1 anna users 10 szept. 4. 2018 a", "a", '-', 10, "2018-09-04 00:00:00.000", false, false, nullptr},
        {"Russian", "-rw-r--r-- 1 ivan users 10 янв  6 10:00 файл.txt", "файл.txt", '-', 10, "2024-01-06 10:00:00.000", false, false, nullptr},
        {"ls -i", "1837210 -rw-r--r-- 1 u g 6 Dec 06 09:11 inode.txt", "inode.txt", '-', 6, "2023-12-06 09:11:00.000", false, false, nullptr},
        {"ls -s", "   8 -rw-r--r-- 1 u g 6144 Dec 06 09:11 blocks.txt", "blocks.txt", '-', 6144, "2023-12-06 09:11:00.000", false, false, nullptr},
        {"ls -is", "1837210    8 drwxr-xr-x 2 u g 4096 Dec 06 09:11 both", "both", 'd', 4096, "2023-12-06 09:11:00.000", false, false, nullptr},
        {"ls -sh", "4.0K -rw-r--r-- 1 u g 3072 Dec 06 09:11 human.txt", "human.txt", '-', 3072, "2023-12-06 09:11:00.000", false, false, nullptr},
        {"ls -i, long-iso", "52 lrwxrwxrwx 1 u g 4 2024-03-09 17:45 cur -> v1.2", "cur", 'l', 4, "2024-03-09 17:45:00.000", false, false, "v1.2"},
        {"German total", "insgesamt 24", nullptr, '-', 0, "", false, false, nullptr},
        {"ls -sh total", "total 4.0K", nullptr, '-', 0, "", false, false, nullptr},
    };
    checkLines(std::begin(rows), std::end(rows));
}

TEST(Listing, MlsdLines)
{
    const LineRow rows[] = {
        {"pyftpdlib file", "type=file;size=156;perm=r;modify=20071029155301;unique=8012; music.mp3", "music.mp3", '-', 156, "2007-10-29 15:53:01.000", true, false, nullptr},
        {"pyftpdlib dir", "type=dir;size=4096;modify=20240101120000;perm=el;unique=801g; sub dir", "sub dir", 'd', 4096, "2024-01-01 12:00:00.000", true, false, nullptr},
        {"current directory", "type=cdir;perm=el;unique=keVO1+ZF4; test", nullptr, '-', 0, "", false, false, nullptr},
        {"parent directory", "type=pdir;perm=e;unique=keVO1+d?3; ..", nullptr, '-', 0, "", false, false, nullptr},
        {"IIS, capitalised facts", "Type=file;Size=1234;Modify=20240131131500.123; report 2024.doc", "report 2024.doc", '-', 1234, "2024-01-31 13:15:00.123", true, false, nullptr},
        {"IIS dir", "Type=DIR;Modify=20240131131500; Program Files", "Program Files", 'd', -1, "2024-01-31 13:15:00.000", true, false, nullptr},
        {"proftpd link with target", "modify=20240101120000;perm=adfrw;size=11;type=OS.unix=slink:/srv/data;unique=FD00U12;UNIX.group=1000;UNIX.mode=0777;UNIX.owner=1000; data", "data", 'l', 11, "2024-01-01 12:00:00.000", true, false, "/srv/data"},
        {"link, target not named", "type=OS.unix=symlink;size=11;modify=20240101120000;UNIX.mode=0777; current", "current", 'l', 11, "2024-01-01 12:00:00.000", true, false, nullptr},
        {"pure-ftpd", "type=file;size=12;modify=20240101120000;UNIX.mode=0644;UNIX.uid=1000;UNIX.gid=1000;unique=803g1a2b; notes.txt", "notes.txt", '-', 12, "2024-01-01 12:00:00.000", true, false, nullptr},
        {"name is everything after the first blank", "type=file;size=3;modify=20240101120000;  two; parts", " two; parts", '-', 3, "2024-01-01 12:00:00.000", true, false, nullptr},
        {"name shaped like ls", "type=file;size=1; -rw-r--r-- 1 u g 6 Dec 06 09:11 odd", "-rw-r--r-- 1 u g 6 Dec 06 09:11 odd", '-', 1, "", false, false, nullptr},
        {"no modify fact", "type=file;size=0; empty", "empty", '-', 0, "", false, false, nullptr},
        {"CRLF", "type=file;size=5;modify=20240101120000; cr\r", "cr", '-', 5, "2024-01-01 12:00:00.000", true, false, nullptr},
    };
    checkLines(std::begin(rows), std::end(rows));
}

// Guards: a line of an unknown shape vanished without a trace.
TEST(Listing, UnknownShapesAreKeptByTheLastBlankAndMarked)
{
    const LineRow rows[] = {
        {"prose", "this is not a listing line", "line", '-', -1, "", false, true, nullptr},
        {"ls -l on an unreadable entry", "d????????? ? ? ? ?            ? locked", "locked", 'd', -1, "", false, true, nullptr},
        {"no blank at all", "lonely.txt", "lonely.txt", '-', -1, "", false, true, nullptr},
        {"trailing blanks", "some listing shape  name.txt  ", "name.txt", '-', -1, "", false, true, nullptr},
        {"mode without a date", "drwxr-xr-x 2 u g 4096 someday x", "x", 'd', -1, "", false, true, nullptr},
        {"upper-case D is a file", "Directory of C:\\pub", "C:\\pub", '-', -1, "", false, true, nullptr},
        {"facts that are not facts", "type file; name", "name", '-', -1, "", false, true, nullptr},
    };
    checkLines(std::begin(rows), std::end(rows));
}

TEST(Listing, SizeTooBigForANumberIsNotGiven)
{
    // Guards a fault the listing fuzz target found: a size past 64 bits read as 0 bytes.
    const LineRow rows[] = {
        {"ls -l", "-rw-r--r-- 1 0 0 99999999999999999999 Jan 01 2020 big", "big", '-', -1, "2020-01-01 00:00:00.000", false, false, nullptr},
        {"largest ls -l size", "-rw-r--r-- 1 0 0 9223372036854775807 Jan 01 2020 big", "big", '-', 9223372036854775807, "2020-01-01 00:00:00.000", false, false, nullptr},
        {"MLSD", "type=file;size=99999999999999999999; big", "big", '-', -1, "", false, false, nullptr},
        {"IIS", "12-31-23  11:59PM  99999999999999999999 big", "big", '-', -1, "2023-12-31 23:59:00.000", false, false, nullptr},
    };
    checkLines(std::begin(rows), std::end(rows));
}

TEST(Listing, WholeListingLineEndsAndBytes)
{
    // LF-only and CRLF line ends, MLSD and LIST lines in one listing, a name that is not UTF-8
    // keeps its bytes.
    const QByteArray listing = "total 8\n"
                               "drwxr-xr-x 2 0 0 4096 Jan 01 2020 dir\r\n"
                               "\n"
                               "-rw-r--r-- 1 0 0 3 Jan 01 2020 caf\xc3\xa9.txt\n"
                               "type=cdir;modify=20240101120000; /pub\r\n"
                               "type=file;size=3;modify=20240101120000; latin\xe9.txt\r\n"
                               "odd line";
    const auto entries = parseListing(listing, QDate(2024, 1, 1));
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].name, "dir");
    EXPECT_EQ(entries[1].name, QString::fromUtf8("caf\xc3\xa9.txt"));
    EXPECT_EQ(entries[2].rawName, QByteArray("latin\xe9.txt"));
    EXPECT_EQ(entries[2].name, QString::fromUtf8("latin\xc3\xa9.txt"));
    EXPECT_TRUE(entries[3].guessed);
}

TEST(ServerNames, Utf8WhereValidElseWindows1252)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        const char16_t* shown;
    };
    const Row rows[] = {
        {"ASCII", "plain.txt", u"plain.txt"},
        {"UTF-8", "caf\xc3\xa9.txt", u"café.txt"},
        {"Latin-1", "caf\xe9.txt", u"café.txt"},
        // Guards: the bytes 0x80-0x9F were shown as control characters (Latin-1 decoding).
        {"Windows-1252 euro and quotes", "\x80 \x93quoted\x94", u"€ “quoted”"},
        {"valid start, invalid end", "\xc3\xa9\xe9", u"Ã©é"},
        {"overlong UTF-8 is not UTF-8", "\xc0\xaf", u"À¯"},
        {"a BOM is shown, not eaten", "\xef\xbb\xbf" "bom", u"\uFEFFbom"},
        {"undefined byte", "a\x81z", u"a\u0081z"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(decodeServerName(row.bytes), QStringView(row.shown).toString()) << row.name;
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
    EXPECT_EQ(full->rawPath, "dir one/file#.txt");

    // A percent-encoded path means bytes: a name that is not UTF-8 reaches the server as it is.
    const auto latin = parseFtpUrl("ftp://h/d%E9j%E0/caf%E9.txt", &error);
    ASSERT_TRUE(latin);
    EXPECT_EQ(latin->rawPath, QByteArray("d\xe9j\xe0/caf\xe9.txt"));
    const auto utf8 = parseFtpUrl("ftp://h/caf%C3%A9.txt", &error);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->rawPath, QByteArray("caf\xc3\xa9.txt"));
    EXPECT_EQ(utf8->path, QString::fromUtf8("caf\xc3\xa9.txt"));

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
