// The create road of the tests (see create_road.h).
#include "tests/support/create_road.h"

namespace zentest {
namespace {

// The driver's own create, which the road calls after defining the fields.
uint16_t (*gRealCreate)(plat::WorkArea*, plat::OpenInfo*) = nullptr;

uint16_t defineAndCreate(plat::WorkArea* a, plat::OpenInfo* info) {
    plat::FieldInfo name;
    name.name = "NAME";
    name.type = 'C';
    name.len = 10;
    plat::FieldInfo note;
    note.name = "NOTE";
    note.type = 'M';
    note.len = 10;
    a->table->dbSetFieldExtent(a, 2);
    a->table->dbAddField(a, name);
    a->table->dbAddField(a, note);
    return gRealCreate(a, info);
}

} // namespace

decltype(plat::OpTable::dbOpenArea) routeOpenToCreate(plat::Driver& driver) {
    const auto open = driver.table.dbOpenArea;
    gRealCreate = driver.table.dbCreateArea;
    driver.table.dbOpenArea = &defineAndCreate;
    return open;
}

} // namespace zentest
