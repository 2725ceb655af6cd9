/*
 * Checks the camera's two projections against pixel positions worked out by hand, then sends a
 * screen point back through a ray to the world point it came from.
 */
#include "host/engine/camera.h"

#include <gtest/gtest.h>

#include "host/engine/application.h"
#include "host/engine/game_object.h"
#include "testing/engine_test.h"

namespace corvane::host::engine {
namespace {

class CameraTest : public corvane::testing::EngineTest {};

void ExpectNear(Vector3 a, Vector3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-3);
  EXPECT_NEAR(a.y, b.y, 1e-3);
  EXPECT_NEAR(a.z, b.z, 1e-3);
}

TEST_F(CameraTest, OrthographicAndPerspectiveProjectionsRoundTripThroughRays) {
  // An aspect of 2 makes a mix-up of width and height show in the results.
  Screen::SetResolution(200, 100);
  auto* camera = GameObject::Create("camera")->AddComponent<Camera>();
  camera->transform()->localPosition = {10, 0, -10};

  camera->orthographic = true;
  camera->orthographicSize = 5;  // 20 x 10 world units on screen
  ExpectNear(camera->WorldToScreenPoint({10, 0, 0}), {100, 50, 10});
  ExpectNear(camera->WorldToScreenPoint({20, 5, 3}), {200, 100, 13});
  Ray ray = camera->ScreenPointToRay({150, 25});
  ExpectNear(ray.direction, {0, 0, 1});
  ExpectNear(ray.origin, {15, -2.5f, -10 + camera->nearClipPlane});

  camera->orthographic = false;
  camera->fieldOfView = 90;  // at depth d the view is 2d high
  ExpectNear(camera->WorldToScreenPoint({10, 10, 0}), {100, 100, 10});
  // In view space this is (-10, 0, 10): the half width at depth 10 is 20, so x is -0.5, which
  // lands on pixel 50.
  ExpectNear(camera->WorldToScreenPoint({0, 0, 0}), {50, 50, 10});
  ray = camera->ScreenPointToRay({50, 50});
  // The distance along the ray to the plane z = 0, where the world point lies.
  const float t = (0 - ray.origin.z) / ray.direction.z;
  ExpectNear(ray.origin + ray.direction * t, {0, 0, 0});

  // Turned to look back along -z, right becomes -x.
  camera->transform()->localEulerAngles = {0, 180, 0};
  camera->transform()->localPosition = {0, 0, 10};
  ExpectNear(camera->WorldToScreenPoint({-10, 0, 0}), {150, 50, 10});
}

}  // namespace
}  // namespace corvane::host::engine
