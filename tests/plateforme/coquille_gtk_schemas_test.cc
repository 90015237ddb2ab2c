// The bodies WebKit reads answers from: an image's reads give way to every
// other answer's while those have reads waiting, and still come through,
// whole, once they have none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plateforme/coquille_gtk_interne.h"

namespace ls::plateforme::interne {
namespace {

// Reads a body to its end as WebKit does: 8 KiB at a time, each read asked
// from the completion of the one before, all at WebKit's one priority.
struct Lecteur {
  GInputStream* flux;
  std::string nom;
  std::vector<std::string>* ordre;
  std::string lu;
  char tampon[8192];
  bool fini = false;

  void lire() {
    g_input_stream_read_async(
        flux, tampon, sizeof tampon, G_PRIORITY_HIGH_IDLE, nullptr,
        +[](GObject* source, GAsyncResult* resultat, gpointer moi) {
          auto* l = static_cast<Lecteur*>(moi);
          gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), resultat, nullptr);
          l->ordre->push_back(l->nom);
          if (n <= 0) {
            l->fini = true;
            return;
          }
          l->lu.append(l->tampon, static_cast<size_t>(n));
          l->lire();
        },
        this);
  }
};

TEST(FluxReponse, LesImagesPassentApresLeReste) {
  GMainContext* contexte = g_main_context_new();
  g_main_context_push_thread_default(contexte);
  const std::string image(40'000, 'i'), feuille(20'000, 'f'), donnees(30'000, 'd');
  std::vector<std::string> ordre;
  // The image is asked for first, as a page's many images are.
  Lecteur lecteurs[] = {
      {flux_reponse(image, "image/png"), "image", &ordre},
      {flux_reponse(feuille, "text/css; charset=utf-8"), "feuille", &ordre},
      {flux_reponse(donnees, "application/octet-stream"), "donnees", &ordre},
      {flux_reponse(image, "IMAGE/WEBP"), "image2", &ordre},
  };
  for (auto& l : lecteurs) l.lire();
  for (int tours = 0; tours < 1000 && !(lecteurs[0].fini && lecteurs[1].fini && lecteurs[2].fini && lecteurs[3].fini);
       ++tours) {
    g_main_context_iteration(contexte, TRUE);
  }
  for (auto& l : lecteurs) {
    ASSERT_TRUE(l.fini) << l.nom;
    g_object_unref(l.flux);
  }
  g_main_context_pop_thread_default(contexte);
  g_main_context_unref(contexte);

  EXPECT_EQ(lecteurs[0].lu, image);
  EXPECT_EQ(lecteurs[1].lu, feuille);
  EXPECT_EQ(lecteurs[2].lu, donnees);
  EXPECT_EQ(lecteurs[3].lu, image);
  // Every read of the other bodies, their ends included, before the first of an image.
  const auto premiere_image =
      std::find_if(ordre.begin(), ordre.end(), [](const std::string& n) { return n.starts_with("image"); });
  const auto autres =
      std::count_if(ordre.begin(), ordre.end(), [](const std::string& n) { return !n.starts_with("image"); });
  EXPECT_EQ(premiere_image - ordre.begin(), autres);
}

}  // namespace
}  // namespace ls::plateforme::interne
