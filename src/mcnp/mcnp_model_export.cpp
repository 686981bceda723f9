// Entry points of the MCNP writer for models and bare systems.
#include <cstdio>

#include "mcnp_export.hpp"
#include "vexo_error.h"
#include "vexo_export.hpp"
#include "vexo_log.h"
#include "vexo_mcnp.h"

namespace vexo {
namespace {

// Settings for bare systems; settings_of replaces all of them except deduplicate.
struct writer_settings {
  vexo_surface_emit_policy_t policy = VEXO_EMIT_MACROBODY;
  bool deduplicate = true;
  vexo_trcl_export_mode_t trcl = VEXO_TRCL_EXPORT_PRESERVE;
  vexo_transform_export_mode_t transforms = VEXO_TR_EXPORT_ORIGINAL;
  int max_col = 80;
  int indent = 5;
  const mcnp_model_t* model = nullptr;
};

// Unknown config values fall back: any surface policy other than SURFACES becomes MACROBODY, any
// TRCL mode other than BAKE becomes PRESERVE, and any transform mode other than INLINE or CARDS
// becomes ORIGINAL. Column and indent are copied as given.
writer_settings settings_of(const mcnp_model_t& model) {
  writer_settings s;
  const mcnp_export_config_t& c = model.export_config;
  s.policy = c.surface_policy == VEXO_EMIT_SURFACES ? VEXO_EMIT_SURFACES : VEXO_EMIT_MACROBODY;
  s.trcl = c.trcl_mode == VEXO_TRCL_EXPORT_BAKE ? VEXO_TRCL_EXPORT_BAKE : VEXO_TRCL_EXPORT_PRESERVE;
  s.transforms = c.transform_mode == VEXO_TR_EXPORT_INLINE  ? VEXO_TR_EXPORT_INLINE
                 : c.transform_mode == VEXO_TR_EXPORT_CARDS ? VEXO_TR_EXPORT_CARDS
                                                            : VEXO_TR_EXPORT_ORIGINAL;
  s.max_col = c.mcnp_max_col;
  s.indent = c.mcnp_cont_indent;
  s.model = &model;
  return s;
}

int write_stream(vexo_system_t* sys, FILE* out, const writer_settings& s) {
  // Synthetic surface numbers start at the system's next free surface ID, so they cannot clash
  // with existing surfaces.
  export_context_t* ctx =
      export_context_create(VEXO_EXPORT_FORMAT_MCNP, s.policy, out, s.deduplicate, vexo_next_synthetic_surface_id(sys),
                            sys->config.universe_depth, sys->config.fill_depth);
  if (!ctx) return -1;
  ctx->trcl_export_mode = s.trcl;
  ctx->transform_export_mode = s.transforms;
  ctx->mcnp_max_col = s.max_col;
  ctx->mcnp_cont_indent = s.indent;
  // The context field is non-const; the model is passed to the writer as its source of cell
  // parameter records.
  ctx->module_data = const_cast<mcnp_model_t*>(s.model);
  int rc = export_mcnp(sys, ctx);
  // The context is destroyed on every path once it exists.
  export_context_destroy(ctx);
  return rc;
}

int write_file(vexo_system_t* sys, const char* filename, const writer_settings& s, const char* fn) {
  FILE* f = std::fopen(filename, "w");
  if (!f) {
    vexo_set_error_detail(VEXO_ERR_FILE_WRITE, "%s: cannot open %s for writing", fn, filename);
    VEXO_LOG_ERROR("%s: cannot open %s for writing", fn, filename);
    return -1;
  }
  int rc = write_stream(sys, f, s);
  // A failed fclose (a late flush error) is reported only when the export itself succeeded, so an
  // earlier error detail is not overwritten.
  if (std::fclose(f) != 0 && rc == 0) {
    vexo_set_error_detail(VEXO_ERR_FILE_WRITE, "%s: writing %s failed", fn, filename);
    rc = -1;
  }
  return rc;
}

bool check(const void* a, const void* b, const char* fn) {
  if (a && b) return true;
  vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: NULL argument", fn);
  return false;
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

int mcnp_export_stream(const mcnp_model_t* model, FILE* out) {
  // The second check runs only after the first has confirmed the model is non-NULL.
  if (!check(model, out, "mcnp_export_stream") || !check(model->sys, out, "mcnp_export_stream")) return -1;
  return write_stream(model->sys, out, settings_of(*model));
}

int mcnp_export(const mcnp_model_t* model, const char* filename) {
  if (!check(model, filename, "mcnp_export") || !check(model->sys, filename, "mcnp_export")) return -1;
  return write_file(model->sys, filename, settings_of(*model), "mcnp_export");
}

int mcnp_export_system_stream(vexo_system_t* sys, FILE* out) {
  if (!check(sys, out, "mcnp_export_system_stream")) return -1;
  // A bare system has no model, so s.model stays NULL and no parameter records reach the writer.
  writer_settings s;
  s.deduplicate = sys->config.dedup;
  return write_stream(sys, out, s);
}

int mcnp_export_system(vexo_system_t* sys, const char* filename) {
  if (!check(sys, filename, "mcnp_export_system")) return -1;
  writer_settings s;
  s.deduplicate = sys->config.dedup;
  return write_file(sys, filename, s, "mcnp_export_system");
}

}  // extern "C"
