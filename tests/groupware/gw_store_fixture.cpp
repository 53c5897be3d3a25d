/*
 * Builds a fresh contact database in a temporary folder before each test and takes it down
 * afterwards. SetUp registers the storage backends, opens the handle, runs the schema upgrade on
 * it, and then points its image and spotlight properties at the test's folders.
 */
#include "gw_store_fixture.h"

#include "csupport/cs_types.h"
#include "groupware/cgroup_db.h"
#include "groupware/contact_db.h"
#include "groupware/cuser_db.h"
#include "groupware/db_schema.h"
#include "groupware/event_db.h"
#include "groupware/folder_db.h"
#include "groupware/note_db.h"
#include "groupware/storage.h"

#include "test_env.h"

#include <sys/stat.h>

namespace gwtest {

std::vector<std::string> g_reports;

namespace {
void recordReport(const char *text) { g_reports.emplace_back(text ? text : ""); }
} // namespace

void ServerDb::SetUp()
{
    // The list is global, so the texts of an earlier test would still be in it.
    g_reports.clear();
    folder_ = zq::test::makeTempDir(QStringLiteral("gw")).toStdString();
    path_ = folder_ + "/contact.db";
    images_ = folder_ + "/img";
    metas_ = folder_ + "/meta";
    mkdir(images_.c_str(), 0755);
    mkdir(metas_.c_str(), 0755);
    ASSERT_TRUE(storage_registry_create());
    ASSERT_TRUE(contact_db_register() && note_db_register() && event_db_register() && folder_db_register()
        && cuser_db_register() && cgroup_db_register());
    db_.reset(dbh_new(path_.c_str()));
    ASSERT_TRUE(db_);
    contact_schema_upgrade(db_.get(), CS_WORD(1));
    prop_set(db_->properties, "image_path", images_.c_str());
    prop_set(db_->properties, "spotlight_path", metas_.c_str());
    db_->error_callback = recordReport;
}

void ServerDb::TearDown()
{
    // The handle goes before the registry its backends were registered in, the reverse of SetUp.
    db_.reset();
    storage_registry_free();
}

QStringList ServerDb::rows(const char *sql) const { return dbtest::shellRows(path_, QString::fromUtf8(sql)); }

} // namespace gwtest
