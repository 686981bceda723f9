// MCNP models: parameter records that follow the system's cells, the writer
// defaults, and the load entry points.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vexo_error.h"
#include "vexo_log.h"
#include "vexo_mcnp.h"
#include "vexo_system.h"
#include "vexo_test_support.hpp"

namespace {

// Lets a std::unique_ptr free a system through vexo_system_destroy, so a failed ASSERT that
// returns early from a test still releases it.
struct SystemDeleter {
  void operator()(vexo_system_t* s) const { vexo_system_destroy(s); }
};
// Frees a model through mcnp_model_destroy. The tests declare the System before the Model, so the
// Model is destroyed first and can unhook itself from a system that still exists.
struct ModelDeleter {
  void operator()(mcnp_model_t* m) const { mcnp_model_destroy(m); }
};
using System = std::unique_ptr<vexo_system_t, SystemDeleter>;
using Model = std::unique_ptr<mcnp_model_t, ModelDeleter>;

// Each test in this file runs under the shared quiet-log fixture.
class McnpModel : public vexo_test::quiet_log_test {};

// Adds a cell with the given id and the same remaining arguments each time. The tests read the
// result as the new cell's index: 0 for the first cell, 1 for the second, and so on.
int add_cell(vexo_system_t* sys, int32_t id) { return vexo_add_cell(sys, id, VEXO_INVALID_ID, -1, 0.0, 0); }

// Checks the record a new cell gets: importance 1 for n, p and e, no volume, TRCL or LIKE, and
// cleared has_imp_n and has_trcl flags. The ASSERT returns only from this helper, so the calling
// test continues.
void expect_default(const mcnp_cell_params_t* p) {
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->imp_n, 1.0);
  EXPECT_EQ(p->imp_p, 1.0);
  EXPECT_EQ(p->imp_e, 1.0);
  EXPECT_EQ(p->vol, 0.0);
  EXPECT_EQ(p->trcl, 0);
  EXPECT_EQ(p->like_cell_id, 0);
  EXPECT_EQ(p->has_imp_n, 0u);
  EXPECT_EQ(p->has_trcl, 0u);
}

TEST_F(McnpModel, ExportDefaults) {
  // 0, 0, 0, 80, 5: macrobodies kept, TRCL kept, transformations as given,
  // 80 columns, continuation indent 5.
  EXPECT_EQ(MCNP_EXPORT_CONFIG_DEFAULT.surface_policy, 0);
  EXPECT_EQ(MCNP_EXPORT_CONFIG_DEFAULT.trcl_mode, 0);
  EXPECT_EQ(MCNP_EXPORT_CONFIG_DEFAULT.transform_mode, 0);
  EXPECT_EQ(MCNP_EXPORT_CONFIG_DEFAULT.mcnp_max_col, 80);
  EXPECT_EQ(MCNP_EXPORT_CONFIG_DEFAULT.mcnp_cont_indent, 5);
}

// Wrapping a system that already has cells gives one record per cell. Index 2 is past the end, so
// it yields null.
TEST_F(McnpModel, WrapGivesEveryCellADefaultRecord) {
  System sys(vexo_system_create());
  ASSERT_TRUE(sys);
  ASSERT_EQ(add_cell(sys.get(), 10), 0);
  ASSERT_EQ(add_cell(sys.get(), 20), 1);
  Model model(mcnp_model_wrap(sys.get()));
  ASSERT_TRUE(model);
  // A wrapped system belongs to its caller: owns_sys stays 0 and destroying the model leaves the
  // system alive.
  EXPECT_EQ(model->owns_sys, 0);
  EXPECT_EQ(model->cell_params_count, 2u);
  EXPECT_EQ(model->export_config.mcnp_max_col, 80);
  expect_default(mcnp_cell_params(model.get(), 0));
  expect_default(mcnp_cell_params_const(model.get(), 1));
  EXPECT_EQ(mcnp_cell_params(model.get(), 2), nullptr);
  EXPECT_EQ(mcnp_cell_params(nullptr, 0), nullptr);
  // The model installs itself as the userdata of the system's cell hooks; that is how later cell
  // changes reach its records.
  EXPECT_EQ(sys->cell_hook_userdata, model.get());

  // Cells added later get records through the hook.
  ASSERT_EQ(add_cell(sys.get(), 30), 2);
  EXPECT_EQ(model->cell_params_count, 3u);
  expect_default(mcnp_cell_params(model.get(), 2));

  // The system outlives a model that does not own it; the hooks go with it.
  model.reset();
  EXPECT_EQ(sys->cell_hook_userdata, nullptr);
  EXPECT_EQ(sys->on_cell_added, nullptr);
  EXPECT_EQ(sys->on_cell_copied, nullptr);
  EXPECT_EQ(sys->on_cell_removed, nullptr);
  // With the hooks cleared, adding a cell still works and gets index 3.
  EXPECT_EQ(add_cell(sys.get(), 40), 3);

  EXPECT_EQ(mcnp_model_wrap(nullptr), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

// Gives the three records the importances 10, 11 and 12, then drives the hooks by hand with
// indices, as the system would.
TEST_F(McnpModel, HooksCopyAndRemoveRecordsWithTheirCells) {
  System sys(vexo_system_create());
  for (int id = 1; id <= 3; ++id) ASSERT_GE(add_cell(sys.get(), id), 0);
  Model model(mcnp_model_wrap(sys.get()));
  ASSERT_TRUE(model);
  for (size_t i = 0; i < 3; ++i) mcnp_cell_params(model.get(), i)->imp_n = 10.0 + (double)i;

  // The system shifts the cells after a removed one down by one; the
  // records must follow so that cell 3 keeps its importance.
  sys->on_cell_removed(sys->cell_hook_userdata, 1);
  ASSERT_EQ(model->cell_params_count, 2u);
  EXPECT_EQ(mcnp_cell_params(model.get(), 0)->imp_n, 10.0);
  EXPECT_EQ(mcnp_cell_params(model.get(), 1)->imp_n, 12.0);
  sys->on_cell_removed(sys->cell_hook_userdata, 5);  // out of range: nothing
  EXPECT_EQ(model->cell_params_count, 2u);

  // The copy hook takes the destination index first: record 0 takes record 1's 12.
  sys->on_cell_copied(sys->cell_hook_userdata, 0, 1);
  EXPECT_EQ(mcnp_cell_params(model.get(), 0)->imp_n, 12.0);
  // Changing record 1 to 13 afterwards leaves record 0 at 12. The copy with source 7 then changes
  // nothing, so record 0 still reads 12 and not 13.
  mcnp_cell_params(model.get(), 1)->imp_n = 13.0;
  sys->on_cell_copied(sys->cell_hook_userdata, 0, 7);  // out of range: nothing
  EXPECT_EQ(mcnp_cell_params(model.get(), 0)->imp_n, 12.0);
}

// Each wrap takes over the system's hooks. Destroying the earlier model must not clear the hooks
// the later one installed.
TEST_F(McnpModel, SecondModelKeepsItsHooksWhenTheFirstGoes) {
  System sys(vexo_system_create());
  Model first(mcnp_model_wrap(sys.get()));
  Model second(mcnp_model_wrap(sys.get()));
  first.reset();
  EXPECT_EQ(sys->cell_hook_userdata, second.get());
  ASSERT_GE(add_cell(sys.get(), 1), 0);
  EXPECT_EQ(second->cell_params_count, 1u);
}

// Capacity starts at 0 and grows to at least 64, then doubles: 65 gives 128, and 1000 gives
// 64→128→256→512→1024. A smaller request afterwards (10) never shrinks it, and SIZE_MAX fails as
// out of memory.
TEST_F(McnpModel, ReserveGrowsFrom64ByDoubling) {
  System sys(vexo_system_create());
  Model model(mcnp_model_wrap(sys.get()));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->cell_params_capacity, 0u);
  struct Case {
    size_t request, capacity;
  } const cases[] = {{1, 64}, {64, 64}, {65, 128}, {100, 128}, {1000, 1024}, {10, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(mcnp_model_reserve_params(model.get(), c.request), 0);
    EXPECT_EQ(model->cell_params_capacity, c.capacity);
  }
  EXPECT_EQ(mcnp_model_reserve_params(nullptr, 1), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(mcnp_model_reserve_params(model.get(), SIZE_MAX), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_OUT_OF_MEMORY);

  // The system here has no cells, so the first added record gets index 0 and the next index 1,
  // both with default values.
  EXPECT_EQ(mcnp_model_add_params(model.get()), 0);
  EXPECT_EQ(mcnp_model_add_params(model.get()), 1);
  expect_default(mcnp_cell_params(model.get(), 1));
  EXPECT_EQ(mcnp_model_add_params(nullptr), -1);
}

TEST_F(McnpModel, OwnedSystemIsDestroyedWithTheModel) {
  // Run under the address sanitizer this also shows that nothing leaks.
  vexo_system_t* sys = vexo_system_create();
  mcnp_model_t* model = mcnp_model_wrap(sys);
  ASSERT_NE(model, nullptr);
  // owns_sys is set by hand, so destroying the model also destroys the system; destroying null
  // does nothing.
  model->owns_sys = 1;
  mcnp_model_destroy(model);
  mcnp_model_destroy(nullptr);
}

TEST_F(McnpModel, LoadGivesAModelOrTheFirstFailure) {
  const std::string deck = std::string(VEXO_TESTDATA_DIR) + "/mcnp/csg2csg_spheres.i";
  mcnp_model_t* model = mcnp_load(deck.c_str());
  ASSERT_NE(model, nullptr) << vexo_get_error_detail();
  EXPECT_EQ(model->sys->cells.count, 4u);
  EXPECT_EQ(model->sys->source, VEXO_SOURCE_MCNP);
  EXPECT_EQ(model->owns_sys, 1);
  mcnp_model_destroy(model);

  // The smallest accepted deck: a title, one cell, a blank line, and the surface it uses.
  model = mcnp_load_string("t\n1 0 -1\n\n1 so 1\n", 0);
  ASSERT_NE(model, nullptr) << vexo_get_error_detail();
  EXPECT_EQ(model->sys->cells.count, 1u);
  mcnp_model_destroy(model);

  // Two cells numbered 1 make the whole load fail with INVALID_ID.
  EXPECT_EQ(mcnp_load_string("t\n1 0 -1\n1 0 1\n\n1 so 1\n", 0), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  EXPECT_STREQ(vexo_get_error_detail(), "Duplicate cell IDs");

  // Surfaces convert before cells, so a bad surface is what gets reported.
  EXPECT_EQ(mcnp_load_string("t\n1 0 -1\n\n1 so 0\n", 0), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  EXPECT_NE(std::string(vexo_get_error_detail()).find("Failed to convert surface 1 (line 4)"), std::string::npos)
      << vexo_get_error_detail();

  // A deck that cannot be read fails with the reader's error.
  EXPECT_EQ(mcnp_load_string("t\n1 2\n", 0), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_PARSE_ERROR);
  EXPECT_NE(std::string(vexo_get_error_detail()).find("Cell 1: missing density for material 2"),
            std::string::npos);
  EXPECT_EQ(mcnp_load("/nonexistent/deck.i"), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_FILE_NOT_FOUND);

  EXPECT_EQ(mcnp_load(nullptr), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(mcnp_load_string(nullptr, 0), nullptr);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
}

}  // namespace
