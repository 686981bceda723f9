// Expansion of macrobodies and one-sheet cones into half-spaces of plain
// surfaces.
#include "vexo_macrobody.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bbox.hpp"
#include "primitive_desc.h"
#include "vec3.hpp"
#include "vexo_error.h"
#include "vexo_hashmap.hpp"
#include "vexo_interrupt.hpp"
#include "vexo_log.h"
#include "vexo_ops.h"
#include "vexo_primitive_fields.hpp"
#include "vexo_simplify.h"
#include "vexo_vec_impl.hpp"

namespace vexo {
namespace {

// A height vector shorter than this gives no axis direction.
constexpr double k_min_axis_len = 1e-20;
// An axis counts as the x, y or z axis when that component of the unit
// axis exceeds this and the other two stay below k_off_axis; the curved
// surface is then the axis-aligned kind, which writers can print as such.
constexpr double k_aligned = 0.999;
constexpr double k_off_axis = 0.001;
// Radii closer than this make a TRC a cylinder: the cone's apex would lie
// more than R |h| / 1e-10 away.
constexpr double k_equal_radii = 1e-10;
// |v1 . (v2 x v3)| <= k_flat |v1| |v2| |v3|: the three vectors span no
// volume (the sine of the angle they leave is below 1e-12).
constexpr double k_flat = 1e-12;

// cos and sin of 60 degrees, the turn between the normals of neighbouring
// side faces of a regular hexagon.
constexpr double k_hex_cos = 0.5;
constexpr double k_hex_sin = 0.86602540378443864676;  // sqrt(3)/2

const char* body_name(vexo_primitive_type_t type) {
  switch (type) {
    case VEXO_PRIMITIVE_RPP: return "RPP";
    case VEXO_PRIMITIVE_RCC: return "RCC";
    case VEXO_PRIMITIVE_BOX: return "BOX";
    case VEXO_PRIMITIVE_SPH: return "SPH";
    case VEXO_PRIMITIVE_TRC: return "TRC";
    case VEXO_PRIMITIVE_ELL: return "ELL";
    case VEXO_PRIMITIVE_REC: return "REC";
    case VEXO_PRIMITIVE_WED: return "WED";
    case VEXO_PRIMITIVE_RHP: return "RHP";
    case VEXO_PRIMITIVE_ARB: return "ARB";
    default: return vexo_primitive_type_name(type);
  }
}

bool is_cone(vexo_primitive_type_t type) {
  return type == VEXO_PRIMITIVE_CONE_X || type == VEXO_PRIMITIVE_CONE_Y || type == VEXO_PRIMITIVE_CONE_Z;
}

bool is_finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

double& component_ref(vec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The axis (0, 1, 2) the unit vector a runs along, or -1 when oblique.
int aligned_axis(vec3 a) {
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(component(a, k)) <= k_aligned) continue;
    bool others_small = true;
    for (int j = 0; j < 3; ++j)
      if (j != k && std::fabs(component(a, j)) >= k_off_axis) others_small = false;
    if (others_small) return k;
  }
  return -1;
}

// v turned by the angle (cos c, sin s) about the unit axis a (Rodrigues).
vec3 rotate_about(vec3 v, vec3 a, double c, double s) {
  return c * v + s * cross(a, v) + ((1.0 - c) * dot(a, v)) * a;
}

// One component surface of a body: the f <= 0 side of (type, data).
struct component_t {
  vexo_primitive_type_t type;
  vexo_primitive_data_t data;
};

// The components of one negative form, in the order they are intersected,
// and the linear constraints of its planes for the boundedness check.
struct plan_t {
  component_t parts[8];
  int count = 0;
  halfspace_t planes[8];
  int plane_count = 0;

  void add(vexo_primitive_type_t type, const vexo_primitive_data_t& data) {
    parts[count].type = type;
    parts[count].data = data;
    ++count;
  }
  // The half-space n . (x - p) <= 0, with n normalised so that component
  // planes deduplicate with planes written elsewhere. |n| > 0 is checked by
  // the callers.
  void add_plane(vec3 n, vec3 p) {
    vec3 u = (1.0 / norm(n)) * n;
    vexo_primitive_data_t d;
    std::memset(&d, 0, sizeof d);
    d.plane = {u.x, u.y, u.z, -dot(u, p)};
    parts[count].type = VEXO_PRIMITIVE_PLANE;
    parts[count].data = d;
    ++count;
    planes[plane_count++] = {u.x, u.y, u.z, dot(u, p)};
  }
};

// The inside of the cone or cylinder about the axis through b along the
// unit vector a, with radius r0 at b growing by s per unit length along a:
// |x - b|^2 - (1 + s^2) u^2 - 2 r0 s u - r0^2 with u = a . (x - b), which is
// rho^2 - (r0 + s u)^2. Written about the base point rather than the apex,
// so a far apex (nearly equal radii) does not cancel large coefficients.
vexo_primitive_data_t axis_quadric(vec3 b, vec3 a, double r0, double s) {
  const double k = 1.0 + s * s;
  const double e = dot(a, b);
  const double c1 = k * e - r0 * s;
  vexo_primitive_data_t d;
  std::memset(&d, 0, sizeof d);
  double* q = d.quadric.coeffs;
  q[0] = 1.0 - k * a.x * a.x;
  q[1] = 1.0 - k * a.y * a.y;
  q[2] = 1.0 - k * a.z * a.z;
  q[3] = -2.0 * k * a.x * a.y;
  q[4] = -2.0 * k * a.y * a.z;
  q[5] = -2.0 * k * a.z * a.x;
  q[6] = 2.0 * (c1 * a.x - b.x);
  q[7] = 2.0 * (c1 * a.y - b.y);
  q[8] = 2.0 * (c1 * a.z - b.z);
  q[9] = norm2(b) - k * e * e + 2.0 * r0 * s * e - r0 * r0;
  return d;
}

// Expansion cache entry: both forms of one primitive.
struct expansion_entry_t {
  vexo_primitive_id_t prim_id;
  vexo_node_id_t neg_node;
  vexo_node_id_t pos_node;
};
VEXO_VEC_DECLARE(expansion_cache_vec_t, expansion_entry_t);

// Primitive ids are system array positions, far below INT32_MAX in any
// system that fits in memory, so they key the int map directly.
struct expansion_cache_t {
  expansion_cache_vec_t entries{};
  vexo_int_map_t index{};
};

void cache_init(expansion_cache_t& c) {
  c.entries = {};
  // Without the index the cache still works, by scanning.
  if (!int_map_init(c.index, 64)) c.index = {};
}

void cache_free(expansion_cache_t& c) {
  vec_free(c.entries);
  int_map_free(c.index);
}

const expansion_entry_t* cache_find(const expansion_cache_t& c, vexo_primitive_id_t prim) {
  if (c.index.entries) {
    int32_t at = int_map_get(c.index, (int32_t)prim);
    return at >= 0 ? &c.entries.data[at] : nullptr;
  }
  for (size_t i = 0; i < c.entries.count; ++i)
    if (c.entries.data[i].prim_id == prim) return &c.entries.data[i];
  return nullptr;
}

// False when the entry could not be stored (the growth error is recorded);
// the expansion is then simply built again next time.
bool cache_add(expansion_cache_t& c, const expansion_entry_t& e) {
  if (!vec_push(c.entries, e)) return false;
  if (c.index.entries && !int_map_put(c.index, (int32_t)e.prim_id, (int32_t)(c.entries.count - 1))) {
    // An index that misses an entry would hide it: scan from now on.
    int_map_free(c.index);
    c.index = {};
  }
  return true;
}

class expander {
 public:
  expander(vexo_system_t* sys, const char* fn) : sys_(sys), fn_(fn) {
    ctx_[0] = '\0';
    cache_init(cache_);
  }
  ~expander() { cache_free(cache_); }
  expander(const expander&) = delete;
  expander& operator=(const expander&) = delete;

  // Prefix of failure messages after the function name, e.g. "cell 5: ".
  void set_context(const char* fmt, ...) VEXO_PRINTF(2, 3) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(ctx_, sizeof ctx_, fmt, ap);
    va_end(ap);
  }

  // The negative form of a macrobody or one-sheet cone as a new tree.
  vexo_node_id_t negative_form(vexo_primitive_type_t type, const vexo_primitive_data_t& d) {
    plan_t plan;
    bool ok = is_cone(type) ? plan_cone(type, d, plan) : plan_body(type, d, plan);
    if (!ok) return VEXO_INVALID_ID;
    return emit(plan);
  }

  // The node replacing one leaf, from the cache when the primitive was seen.
  vexo_node_id_t expand_leaf(vexo_node_id_t id) {
    const auto leaf = sys_->nodes.data[id].data.primitive;  // the node array moves below
    if (leaf.primitive_id >= sys_->primitives.count)
      return fail_id(VEXO_ERR_INVALID_ID, "node %u refers to primitive %u out of range (have %zu primitives)",
                     (unsigned)id, (unsigned)leaf.primitive_id, sys_->primitives.count);
    const vexo_primitive_entry_t prim = sys_->primitives.data[leaf.primitive_id];
    bool one_sheet = is_cone(prim.type) && prim.data.cone_x.sheet_selection != 0;
    if (!one_sheet && !vexo_is_macrobody(prim.type)) return id;
    // The leaf's region is the side chosen by its effective sense, with 0
    // counting as negative, exactly as point evaluation reads it.
    int effective = leaf.inverted ? -leaf.sense : leaf.sense;
    bool positive = effective > 0;
    if (const expansion_entry_t* e = cache_find(cache_, leaf.primitive_id)) return positive ? e->pos_node : e->neg_node;

    size_t ctx_len = std::strlen(ctx_);
    if (leaf.mc_surface_id > 0)
      std::snprintf(ctx_ + ctx_len, sizeof ctx_ - ctx_len, "node %u (surface %d): ", (unsigned)id,
                    (int)leaf.mc_surface_id);
    else
      std::snprintf(ctx_ + ctx_len, sizeof ctx_ - ctx_len, "node %u: ", (unsigned)id);
    vexo_node_id_t neg = negative_form(prim.type, prim.data);
    ctx_[ctx_len] = '\0';
    if (neg == VEXO_INVALID_ID) return neg;
    vexo_node_id_t pos = vexo_create_complement(sys_, neg);
    if (pos == VEXO_INVALID_ID) return pos;
    // A full cache only costs a second expansion of this primitive later.
    cache_add(cache_, {leaf.primitive_id, neg, pos});
    VEXO_LOG_DEBUG("Expanded %s primitive %u: negative form %u, positive form %u", body_name(prim.type),
                   (unsigned)leaf.primitive_id, (unsigned)neg, (unsigned)pos);
    return positive ? pos : neg;
  }

  // Copy of the tree with every macrobody leaf replaced. An explicit stack
  // carries the walk, because importers build left-folded unions thousands
  // of levels deep; the memo, kept across calls, shares subtrees met more
  // than once (within a tree or across cells).
  vexo_node_id_t expand_tree(vexo_node_id_t root) {
    if (root == VEXO_INVALID_ID || root >= sys_->nodes.count)
      return fail_id(VEXO_ERR_INVALID_ID, "root node %u out of range (have %zu nodes)", (unsigned)root,
                     sys_->nodes.count);
    stack_.clear();
    stack_.push_back(root);
    while (!stack_.empty()) {
      // A node in progress has pushed its children, which are now done:
      // every frame above it was pushed after it started.
      vexo_node_id_t id = stack_.back();
      auto it = memo_.find(id);
      if (it != memo_.end() && it->second != k_in_progress) {
        stack_.pop_back();
        continue;
      }
      const vexo_node_t& node = sys_->nodes.data[id];
      vexo_operation_t op = VEXO_NODE_OP(&node);
      vexo_node_id_t result;
      if (op == VEXO_OP_PRIMITIVE) {
        result = expand_leaf(id);
      } else if (op == VEXO_OP_COMPLEMENT) {
        vexo_node_id_t c = node.data.op.left;
        int state = child_state(id, c);
        if (state < 0) return VEXO_INVALID_ID;
        if (state == 0) continue;
        vexo_node_id_t nc = memo_.at(c);
        result = nc == c ? id : vexo_create_complement(sys_, nc);
      } else if (op == VEXO_OP_UNION || op == VEXO_OP_INTERSECTION || op == VEXO_OP_DIFFERENCE) {
        vexo_node_id_t l = node.data.op.left, r = node.data.op.right;
        int ls = child_state(id, l);
        if (ls < 0) return VEXO_INVALID_ID;
        int rs = child_state(id, r);
        if (rs < 0) return VEXO_INVALID_ID;
        if (ls == 0 || rs == 0) continue;
        vexo_node_id_t nl = memo_.at(l), nr = memo_.at(r);
        // The constructors give each new node its box: the enclosing box
        // for a union, the overlap for an intersection, and the left
        // operand's box for a difference (A - B may lie outside B's box).
        if (nl == l && nr == r)
          result = id;
        else if (op == VEXO_OP_UNION)
          result = vexo_create_union(sys_, nl, nr);
        else if (op == VEXO_OP_INTERSECTION)
          result = vexo_create_intersection(sys_, nl, nr);
        else
          result = vexo_create_difference(sys_, nl, nr);
      } else {
        return fail_id(VEXO_ERR_INVALID_ARG, "node %u has unknown operation %u", (unsigned)id, (unsigned)op);
      }
      if (result == VEXO_INVALID_ID) return result;
      memo_[id] = result;
      stack_.pop_back();
    }
    return memo_.at(root);
  }

 private:
  static constexpr vexo_node_id_t k_in_progress = 0xFFFFFFFEu;

  // 1: the child's expansion is known; 0: it was pushed and the parent is
  // marked in progress; -1: error recorded.
  int child_state(vexo_node_id_t parent, vexo_node_id_t c) {
    if (c == VEXO_INVALID_ID || c >= sys_->nodes.count) {
      fail(VEXO_ERR_INVALID_ID, "node %u has operand %u out of range (have %zu nodes)", (unsigned)parent,
           (unsigned)c, sys_->nodes.count);
      return -1;
    }
    auto it = memo_.find(c);
    if (it != memo_.end()) {
      if (it->second != k_in_progress) return 1;
      fail(VEXO_ERR_INVALID_ID, "node %u is its own descendant (cycle through node %u)", (unsigned)c,
           (unsigned)parent);
      return -1;
    }
    memo_[parent] = k_in_progress;
    stack_.push_back(c);
    return 0;
  }

  bool fail(int code, const char* fmt, ...) VEXO_PRINTF(3, 4) {
    char detail[VEXO_ERROR_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(detail, sizeof detail, fmt, ap);
    va_end(ap);
    vexo_set_error_detail(code, "%s: %s%s", fn_, ctx_, detail);
    return false;
  }

  template <class... Args>
  vexo_node_id_t fail_id(int code, const char* fmt, Args... args) {
    fail(code, fmt, args...);
    return VEXO_INVALID_ID;
  }

  bool degenerate(vexo_primitive_type_t type, const char* why) {
    return fail(VEXO_ERR_INVALID_ARG, "%s is degenerate: %s", body_name(type), why);
  }

  bool check_finite(vexo_primitive_type_t type, const vexo_primitive_data_t& d) {
    double_fields f = compared_doubles(type, d);
    for (size_t i = 0; i < f.count; ++i)
      if (!std::isfinite(f.first[i]))
        return fail(VEXO_ERR_INVALID_ARG, "%s is degenerate: field %zu is not finite", body_name(type), i + 1);
    return true;
  }

  // Closed planar bodies must bound a region with volume; a plane set that
  // leaves a direction open or admits no point would silently turn the body
  // into a slab or into nothing.
  bool check_enclosed(vexo_primitive_type_t type, const plan_t& plan) {
    vexo_bbox_t box;
    switch (plane_set_bbox(plan.planes, (size_t)plan.plane_count, &box)) {
      case plane_set_result::bounded: return true;
      case plane_set_result::unbounded: return degenerate(type, "its faces do not enclose a bounded region");
      case plane_set_result::empty: break;
    }
    return degenerate(type, "its faces enclose no point");
  }

  // Side (x - base) . a >= 0 and (x - base - h) . a <= 0.
  static void add_caps(plan_t& plan, vec3 base, vec3 h, vec3 a) {
    plan.add_plane(-a, base);
    plan.add_plane(a, base + h);
  }

  bool plan_cylinder(vec3 b, vec3 h, double radius, plan_t& plan) {
    vec3 a = (1.0 / norm(h)) * h;
    int axis = aligned_axis(a);
    vexo_primitive_data_t d;
    std::memset(&d, 0, sizeof d);
    switch (axis) {
      case 0: d.cyl_x = {b.y, b.z, radius}; plan.add(VEXO_PRIMITIVE_CYLINDER_X, d); break;
      case 1: d.cyl_y = {b.x, b.z, radius}; plan.add(VEXO_PRIMITIVE_CYLINDER_Y, d); break;
      case 2: d.cyl_z = {b.x, b.y, radius}; plan.add(VEXO_PRIMITIVE_CYLINDER_Z, d); break;
      default: plan.add(VEXO_PRIMITIVE_QUADRIC, axis_quadric(b, a, radius, 0.0)); break;
    }
    add_caps(plan, b, h, a);
    return true;
  }

  bool plan_body(vexo_primitive_type_t type, const vexo_primitive_data_t& d, plan_t& plan) {
    if (type == VEXO_PRIMITIVE_ELL || type == VEXO_PRIMITIVE_REC)
      return fail(VEXO_ERR_UNSUPPORTED_SURFACE, "%s has no expansion into plain surfaces", body_name(type));
    if (!vexo_is_macrobody(type))
      return fail(VEXO_ERR_UNSUPPORTED_SURFACE, "%s is not a macrobody", body_name(type));
    if (type != VEXO_PRIMITIVE_ARB && !check_finite(type, d)) return false;
    switch (type) {
      case VEXO_PRIMITIVE_RPP: return plan_rpp(d.box, plan);
      case VEXO_PRIMITIVE_RCC: {
        const vexo_rcc_data_t& c = d.rcc;
        vec3 h{c.height_x, c.height_y, c.height_z};
        if (!(norm(h) >= k_min_axis_len)) return degenerate(type, "the height vector is zero");
        if (!(c.radius > 0.0)) return fail(VEXO_ERR_INVALID_ARG, "RCC is degenerate: radius %g is not positive", c.radius);
        return plan_cylinder({c.base_x, c.base_y, c.base_z}, h, c.radius, plan);
      }
      case VEXO_PRIMITIVE_SPH: {
        if (!(d.sph.radius > 0.0))
          return fail(VEXO_ERR_INVALID_ARG, "SPH is degenerate: radius %g is not positive", d.sph.radius);
        vexo_primitive_data_t s;
        std::memset(&s, 0, sizeof s);
        s.sphere = d.sph;
        plan.add(VEXO_PRIMITIVE_SPHERE, s);
        return true;
      }
      case VEXO_PRIMITIVE_TRC: return plan_trc(d.trc, plan);
      case VEXO_PRIMITIVE_BOX: return plan_box(d.box_general, plan);
      case VEXO_PRIMITIVE_WED: return plan_wed(d.wed, plan);
      case VEXO_PRIMITIVE_RHP: return plan_rhp(d.rhp, plan);
      case VEXO_PRIMITIVE_ARB: return plan_arb(d.arb, plan);
      default: return fail(VEXO_ERR_UNSUPPORTED_SURFACE, "%s has no expansion into plain surfaces", body_name(type));
    }
  }

  bool plan_rpp(const vexo_box_data_t& b, plan_t& plan) {
    // Bounds in either order describe the same box, as the canonical form
    // has it.
    const double lo[3] = {std::fmin(b.min_x, b.max_x), std::fmin(b.min_y, b.max_y), std::fmin(b.min_z, b.max_z)};
    const double hi[3] = {std::fmax(b.min_x, b.max_x), std::fmax(b.min_y, b.max_y), std::fmax(b.min_z, b.max_z)};
    static const char* const names[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) {
      if (lo[k] == hi[k])
        return fail(VEXO_ERR_INVALID_ARG, "RPP is degenerate: it has zero extent in %s (%g to %g)", names[k], lo[k],
                    hi[k]);
    }
    for (int k = 0; k < 3; ++k) {
      vec3 n{0, 0, 0}, p{0, 0, 0};
      component_ref(n, k) = -1.0;
      component_ref(p, k) = lo[k];
      plan.add_plane(n, p);
      component_ref(n, k) = 1.0;
      component_ref(p, k) = hi[k];
      plan.add_plane(n, p);
    }
    return true;
  }

  bool plan_trc(const vexo_trc_data_t& c, plan_t& plan) {
    const vexo_primitive_type_t type = VEXO_PRIMITIVE_TRC;
    vec3 b{c.base_x, c.base_y, c.base_z}, h{c.height_x, c.height_y, c.height_z};
    double len = norm(h);
    if (!(len >= k_min_axis_len)) return degenerate(type, "the height vector is zero");
    double r1 = c.base_radius, r2 = c.top_radius;
    if (r1 < 0.0 || r2 < 0.0)
      return fail(VEXO_ERR_INVALID_ARG, "TRC is degenerate: radii %g and %g must not be negative", r1, r2);
    if (std::fabs(r1 - r2) < k_equal_radii) {
      if (!(r1 > 0.0)) return degenerate(type, "both radii are zero");
      return plan_cylinder(b, h, r1, plan);
    }
    vec3 a = (1.0 / len) * h;
    double s = (r2 - r1) / len;  // radius gained per unit length along a
    int axis = aligned_axis(a);
    if (axis < 0) {
      plan.add(VEXO_PRIMITIVE_QUADRIC, axis_quadric(b, a, r1, s));
    } else {
      // The apex lies where the radius reaches 0, at or beyond one of the
      // caps, so the caps alone cut away the other nappe. The cone keeps
      // both sheets: a one-sheet cone is itself no plain surface (several
      // output formats have none), and no sheet has to be matched to the
      // direction of h, which may run along -x, -y or -z.
      vec3 apex = b - (r1 / s) * a;
      vexo_primitive_data_t d;
      std::memset(&d, 0, sizeof d);
      d.cone_x = {apex.x, apex.y, apex.z, s * s, 0};
      plan.add((vexo_primitive_type_t)(VEXO_PRIMITIVE_CONE_X + axis), d);
    }
    add_caps(plan, b, h, a);
    return true;
  }

  // Three edge vectors that span a volume, or a recorded failure.
  bool check_edges(vexo_primitive_type_t type, vec3 v1, vec3 v2, vec3 v3) {
    const vec3 v[3] = {v1, v2, v3};
    static const char* const names[3] = {"v1", "v2", "v3"};
    for (int i = 0; i < 3; ++i)
      if (!(norm(v[i]) >= k_min_axis_len))
        return fail(VEXO_ERR_INVALID_ARG, "%s is degenerate: %s is zero", body_name(type), names[i]);
    if (!(std::fabs(dot(v1, cross(v2, v3))) > k_flat * norm(v1) * norm(v2) * norm(v3)))
      return degenerate(type, "v1, v2 and v3 are coplanar");
    return true;
  }

  // n oriented so that it points along `towards`.
  static vec3 toward(vec3 n, vec3 towards) { return dot(n, towards) < 0.0 ? -n : n; }

  bool plan_box(const vexo_box_general_data_t& b, plan_t& plan) {
    vec3 c{b.corner_x, b.corner_y, b.corner_z};
    vec3 v1{b.v1_x, b.v1_y, b.v1_z}, v2{b.v2_x, b.v2_y, b.v2_z}, v3{b.v3_x, b.v3_y, b.v3_z};
    if (!check_edges(VEXO_PRIMITIVE_BOX, v1, v2, v3)) return false;
    // Each pair of faces: through c and through c + edge, normal to the
    // other two edges and oriented along the edge, so that left-handed edge
    // triples work too.
    const vec3 edge[3] = {v1, v2, v3};
    const vec3 normal[3] = {cross(v2, v3), cross(v3, v1), cross(v1, v2)};
    for (int i = 0; i < 3; ++i) {
      vec3 n = toward(normal[i], edge[i]);
      plan.add_plane(-n, c);
      plan.add_plane(n, c + edge[i]);
    }
    return check_enclosed(VEXO_PRIMITIVE_BOX, plan);
  }

  bool plan_wed(const vexo_wed_data_t& w, plan_t& plan) {
    vec3 v{w.vertex_x, w.vertex_y, w.vertex_z};
    vec3 v1{w.v1_x, w.v1_y, w.v1_z}, v2{w.v2_x, w.v2_y, w.v2_z}, v3{w.v3_x, w.v3_y, w.v3_z};
    if (!check_edges(VEXO_PRIMITIVE_WED, v1, v2, v3)) return false;
    vec3 n = toward(cross(v1, v2), v3);  // bottom and top triangles
    plan.add_plane(-n, v);
    plan.add_plane(n, v + v3);
    plan.add_plane(-toward(cross(v1, v3), v2), v);  // side spanned by v1 and v3
    plan.add_plane(-toward(cross(v2, v3), v1), v);  // side spanned by v2 and v3
    // The slanted side through v + v1 and v + v2: the body lies towards v.
    plan.add_plane(toward(cross(v2 - v1, v3), v1), v + v1);
    return check_enclosed(VEXO_PRIMITIVE_WED, plan);
  }

  bool plan_rhp(const vexo_rhp_data_t& r, plan_t& plan) {
    const vexo_primitive_type_t type = VEXO_PRIMITIVE_RHP;
    vec3 b{r.base_x, r.base_y, r.base_z}, h{r.height_x, r.height_y, r.height_z};
    vec3 rs[3] = {{r.r1_x, r.r1_y, r.r1_z}, {r.r2_x, r.r2_y, r.r2_z}, {r.r3_x, r.r3_y, r.r3_z}};
    double len = norm(h);
    if (!(len >= k_min_axis_len)) return degenerate(type, "the height vector is zero");
    vec3 a = (1.0 / len) * h;
    if (!(norm(rs[0]) >= k_min_axis_len)) return degenerate(type, "r1 is zero");
    if (norm2(rs[1]) == 0.0 && norm2(rs[2]) == 0.0) {
      // The card gave r1 alone: a regular hexagon, whose neighbouring side
      // faces lie 60 degrees around the axis from r1's on either side.
      rs[1] = rotate_about(rs[0], a, k_hex_cos, k_hex_sin);
      rs[2] = rotate_about(rs[0], a, k_hex_cos, -k_hex_sin);
    }
    static const char* const names[3] = {"r1", "r2", "r3"};
    for (int i = 1; i < 3; ++i)
      if (!(norm(rs[i]) >= k_min_axis_len))
        return fail(VEXO_ERR_INVALID_ARG, "RHP is degenerate: %s is zero", names[i]);
    // With the caps normal to h, the side planes close the prism only when
    // two of the r_i leave independent directions across the axis.
    double best = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j)
        best = std::fmax(best, std::fabs(dot(a, cross(rs[i], rs[j]))) / (norm(rs[i]) * norm(rs[j])));
    if (!(best > 1e-9)) return degenerate(type, "r1, r2 and r3 do not surround the axis");
    add_caps(plan, b, h, a);
    for (const vec3& ri : rs) {
      plan.add_plane(ri, b + ri);
      plan.add_plane(-ri, b - ri);
    }
    return check_enclosed(type, plan);
  }

  bool plan_arb(const vexo_arb_data_t& arb, plan_t& plan) {
    const int nc = arb_corner_count(arb), nf = arb_face_count(arb);
    for (int f = 0; f < nf; ++f) {
      const int32_t* face = arb.faces[f];
      bool valid = true;
      for (int k = 0; k < 3; ++k)
        if (face[k] < 1 || face[k] > nc) valid = false;
      if (!valid) continue;  // unused or malformed face, as evaluation skips it
      vec3 p[3];
      for (int k = 0; k < 3; ++k) {
        const double* c = arb.corners[face[k] - 1];
        p[k] = {c[0], c[1], c[2]};
        if (!is_finite(p[k]))
          return fail(VEXO_ERR_INVALID_ARG, "ARB is degenerate: corner %d is not finite", (int)face[k]);
      }
      // The first three corners wind so that the normal points outwards.
      vec3 n = cross(p[1] - p[0], p[2] - p[0]);
      if (!(norm(n) >= k_min_axis_len)) continue;
      plan.add_plane(n, p[0]);
    }
    if (plan.count < 4)
      return fail(VEXO_ERR_INVALID_ARG, "ARB is degenerate: it has %d usable faces, at least 4 are needed", plan.count);
    return check_enclosed(VEXO_PRIMITIVE_ARB, plan);
  }

  bool plan_cone(vexo_primitive_type_t type, const vexo_primitive_data_t& d, plan_t& plan) {
    const vexo_cone_data_t& c = d.cone_x;
    if (c.sheet_selection == 0)
      return fail(VEXO_ERR_INVALID_ARG, "%s selects both sheets; only a one-sheet cone needs expanding",
                  vexo_primitive_type_name(type));
    vec3 apex{c.apex_x, c.apex_y, c.apex_z};
    if (!is_finite(apex) || !std::isfinite(c.tan_angle_sq))
      return fail(VEXO_ERR_INVALID_ARG, "%s is degenerate: a field is not finite", vexo_primitive_type_name(type));
    if (!(c.tan_angle_sq > 0.0))
      return fail(VEXO_ERR_INVALID_ARG, "%s is degenerate: tan_angle_sq %g is not positive",
                  vexo_primitive_type_name(type), c.tan_angle_sq);
    vexo_primitive_data_t both = d;
    both.cone_x.sheet_selection = 0;
    plan.add(type, both);
    // Keep the selected sheet: axis coordinate >= apex for +1, <= for -1.
    vec3 n{0, 0, 0};
    component_ref(n, (int)type - (int)VEXO_PRIMITIVE_CONE_X) = c.sheet_selection > 0 ? -1.0 : 1.0;
    plan.add_plane(n, apex);
    return true;
  }

  // Creates the component leaves (sense -1, surface number 0; the canonical
  // plane may be the negation of the one asked for, which the inverted flag
  // records) and intersects them left to right.
  vexo_node_id_t emit(const plan_t& plan) {
    vexo_node_id_t acc = VEXO_INVALID_ID;
    for (int i = 0; i < plan.count; ++i) {
      vexo_primitive_data_t data = plan.parts[i].data;
      int8_t inverted = 0;
      vexo_primitive_id_t prim = vexo_get_or_create_primitive(sys_, plan.parts[i].type, &data, &inverted);
      if (prim == VEXO_INVALID_ID) return prim;
      vexo_node_id_t leaf = vexo_add_primitive_node(sys_, prim, -1, inverted, 0);
      if (leaf == VEXO_INVALID_ID) return leaf;
      acc = i == 0 ? leaf : vexo_create_intersection(sys_, acc, leaf);
      if (acc == VEXO_INVALID_ID) return acc;
    }
    return acc;
  }

  vexo_system_t* sys_;
  const char* fn_;
  char ctx_[96];
  expansion_cache_t cache_;
  std::vector<vexo_node_id_t> stack_;
  std::unordered_map<vexo_node_id_t, vexo_node_id_t> memo_;
};

// Shared argument checks and the De Morgan positive form of the immediate
// variants. `cone` selects the one-sheet-cone entry point.
int expand_immediate(vexo_system_t* sys, const char* fn, vexo_primitive_type_t type, const vexo_primitive_data_t* data,
                     vexo_node_id_t* out_neg, vexo_node_id_t* out_pos, bool cone) {
  if (out_neg) *out_neg = VEXO_INVALID_ID;
  if (out_pos) *out_pos = VEXO_INVALID_ID;
  if (!sys || !data || !out_neg || !out_pos) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: %s is NULL", fn,
                          !sys ? "system" : (!data ? "data" : (!out_neg ? "out_neg_node" : "out_pos_node")));
    return -1;
  }
  if (cone && !is_cone(type)) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ARG, "%s: %s is not a cone", fn, body_name(type));
    return -1;
  }
  if (!cone && is_cone(type)) {
    // Cones are surfaces, not bodies: vexo_expand_1sheet_cone_immediate
    // handles their one-sheet forms.
    vexo_set_error_detail(VEXO_ERR_UNSUPPORTED_SURFACE, "%s: %s is not a macrobody", fn, body_name(type));
    return -1;
  }
  expander ex(sys, fn);
  vexo_node_id_t neg = ex.negative_form(type, *data);
  if (neg == VEXO_INVALID_ID) return -1;
  vexo_node_id_t pos = vexo_apply_demorgan(sys, neg);
  if (pos == VEXO_INVALID_ID) return -1;
  *out_neg = neg;
  *out_pos = pos;
  return 0;
}

bool check_node(const vexo_system_t* sys, const char* fn, vexo_node_id_t id) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return false;
  }
  if (id == VEXO_INVALID_ID || id >= sys->nodes.count) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "%s: node %u out of range (have %zu nodes)", fn, (unsigned)id,
                          sys->nodes.count);
    return false;
  }
  return true;
}

void out_of_memory(const char* fn) { vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "%s: out of memory", fn); }

int expand_system(vexo_system_t* sys, const char* fn) {
  expander ex(sys, fn);
  // Roots are replaced only once every cell has expanded, so a failure
  // leaves every cell as it was.
  std::vector<std::pair<size_t, vexo_node_id_t>> changed;
  for (size_t i = 0; i < sys->cells.count; ++i) {
    if (interrupted_now()) return -1;
    const vexo_cell_entry_t& cell = sys->cells.data[i];
    vexo_node_id_t root = cell.root_node_id;
    if (root == VEXO_INVALID_ID) continue;
    ex.set_context("cell %d: ", (int)cell.mc_cell_id);
    vexo_node_id_t expanded = ex.expand_tree(root);
    if (expanded == VEXO_INVALID_ID) return -1;
    if (expanded != root) changed.emplace_back(i, expanded);
  }
  for (const auto& [index, root] : changed) {
    vexo_cell_entry_t& cell = sys->cells.data[index];
    if (cell.original_root_node_id == VEXO_INVALID_ID) cell.original_root_node_id = cell.root_node_id;
    cell.root_node_id = root;
  }
  if (!changed.empty()) {
    vexo_system_invalidate_query_caches(sys, VEXO_QUERY_CACHE_ALL);
    VEXO_LOG_INFO("Expanded macrobodies in %d cells", (int)changed.size());
  }
  return (int)changed.size();
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

bool vexo_is_macrobody(vexo_primitive_type_t type) {
  return type == VEXO_PRIMITIVE_RPP || (type >= VEXO_PRIMITIVE_RCC && type <= VEXO_PRIMITIVE_ARB);
}

bool vexo_is_1sheet_cone(const vexo_system_t* sys, vexo_node_id_t node_id) {
  if (!sys || node_id >= sys->nodes.count) return false;
  const vexo_node_t& node = sys->nodes.data[node_id];
  if (VEXO_NODE_OP(&node) != VEXO_OP_PRIMITIVE) return false;
  vexo_primitive_id_t prim = node.data.primitive.primitive_id;
  if (prim >= sys->primitives.count) return false;
  const vexo_primitive_entry_t& entry = sys->primitives.data[prim];
  return is_cone(entry.type) && entry.data.cone_x.sheet_selection != 0;
}

int vexo_expand_macrobody_immediate(vexo_system_t* sys, vexo_primitive_type_t type, const vexo_primitive_data_t* data,
                                    vexo_node_id_t* out_neg_node, vexo_node_id_t* out_pos_node) {
  const char* fn = "vexo_expand_macrobody_immediate";
  try {
    return expand_immediate(sys, fn, type, data, out_neg_node, out_pos_node, false);
  } catch (const std::bad_alloc&) {
    out_of_memory(fn);
    return -1;
  }
}

int vexo_expand_1sheet_cone_immediate(vexo_system_t* sys, vexo_primitive_type_t type,
                                      const vexo_primitive_data_t* data, vexo_node_id_t* out_neg_node,
                                      vexo_node_id_t* out_pos_node) {
  const char* fn = "vexo_expand_1sheet_cone_immediate";
  try {
    return expand_immediate(sys, fn, type, data, out_neg_node, out_pos_node, true);
  } catch (const std::bad_alloc&) {
    out_of_memory(fn);
    return -1;
  }
}

vexo_node_id_t vexo_expand_macrobody(vexo_system_t* sys, vexo_node_id_t node_id) {
  const char* fn = "vexo_expand_macrobody";
  if (!check_node(sys, fn, node_id)) return VEXO_INVALID_ID;
  if (VEXO_NODE_OP(&sys->nodes.data[node_id]) != VEXO_OP_PRIMITIVE) return node_id;
  try {
    expander ex(sys, fn);
    return ex.expand_leaf(node_id);
  } catch (const std::bad_alloc&) {
    out_of_memory(fn);
    return VEXO_INVALID_ID;
  }
}

vexo_node_id_t vexo_expand_all_macrobodies(vexo_system_t* sys, vexo_node_id_t root_id) {
  const char* fn = "vexo_expand_all_macrobodies";
  if (!check_node(sys, fn, root_id)) return VEXO_INVALID_ID;
  try {
    expander ex(sys, fn);
    return ex.expand_tree(root_id);
  } catch (const std::bad_alloc&) {
    out_of_memory(fn);
    return VEXO_INVALID_ID;
  }
}

int vexo_expand_macrobodies_in_system(vexo_system_t* sys) {
  const char* fn = "vexo_expand_macrobodies_in_system";
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "%s: system is NULL", fn);
    return -1;
  }
  try {
    return expand_system(sys, fn);
  } catch (const std::bad_alloc&) {
    out_of_memory(fn);
    return -1;
  }
}

}  // extern "C"
