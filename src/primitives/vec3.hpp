// A small 3-vector for the primitive kernels: plain value type, no SIMD,
// so the compiler can keep it in registers across inlined calls.
#pragma once

#include <cmath>

namespace vexo {

struct vec3 {
  double x, y, z;
};

inline vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 operator-(vec3 a) { return {-a.x, -a.y, -a.z}; }
inline vec3 operator*(double s, vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline vec3 operator*(vec3 a, double s) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm2(vec3 a) { return dot(a, a); }
inline double norm(vec3 a) { return std::sqrt(dot(a, a)); }
inline double component(vec3 a, int axis) { return axis == 0 ? a.x : (axis == 1 ? a.y : a.z); }

// Branch-free max/min (maxsd/minsd); unlike fmax they do not special-case NaN.
inline double max2(double a, double b) { return a > b ? a : b; }
inline double min2(double a, double b) { return a < b ? a : b; }
inline double clamp01(double t) { return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t); }

}  // namespace vexo
