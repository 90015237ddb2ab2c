// The bodies WebKit reads answers from: an image's reads give way to every
// other answer's while those have reads waiting, and still come through,
// whole, once they have none; no read gives WebKit a piece too large for one
// inline message to the web process.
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
  size_t plus_grand = 0;  // the largest piece one read gave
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
          l->plus_grand = std::max(l->plus_grand, static_cast<size_t>(n));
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

// Lengths around the piece's size: under it, at it, one over, and many pieces
// with a short last one. WebKit asks for 8 KiB at every read.
TEST(FluxReponse, ChaqueLectureTientDansUnMessageEnLigne) {
  GMainContext* contexte = g_main_context_new();
  g_main_context_push_thread_default(contexte);
  for (size_t taille : {size_t{1}, kMorceauReponse, kMorceauReponse + 1, size_t{100'003}}) {
    std::string corps(taille, '\0');
    for (size_t i = 0; i < taille; ++i) corps[i] = static_cast<char>('a' + i % 23);
    std::vector<std::string> ordre;
    for (const char* type : {"application/octet-stream", "image/png"}) {
      Lecteur l{flux_reponse(corps, type), type, &ordre};
      l.lire();
      for (int tours = 0; tours < 1000 && !l.fini; ++tours) g_main_context_iteration(contexte, TRUE);
      ASSERT_TRUE(l.fini) << type << " " << taille;
      g_object_unref(l.flux);
      EXPECT_EQ(l.lu, corps) << type << " " << taille;
      EXPECT_LE(l.plus_grand, kMorceauReponse) << type << " " << taille;
      // Each read but the last gives a whole piece: nothing is cut smaller.
      EXPECT_EQ(ordre.size(), (taille + kMorceauReponse - 1) / kMorceauReponse + 1) << type << " " << taille;
      ordre.clear();
    }
  }
  g_main_context_pop_thread_default(contexte);
  g_main_context_unref(contexte);
}

}  // namespace
}  // namespace ls::plateforme::interne
