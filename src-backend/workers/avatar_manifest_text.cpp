// The built-in avatar manifest; the pages carry the pictures themselves.
// Only the keys matter to the backend.

#include "workers/avatar_manifest.hpp"

namespace velmora::workers {

// The view points into a string literal, so it stays valid for the whole run and nobody has to
// free it. build_worker_avatar_key_set parses the text and aborts the process unless it is valid
// JSON with a "groups" array, an "avatars" array in each group and a string "key" in each avatar.
// A slip in an edit, such as a trailing comma, thus shows only when the first key is checked.
// Adding an entry is enough to make validate_avatar_key accept its key; removing or renaming one
// makes it refuse the old key from then on.
std::string_view worker_avatar_manifest_text() {
  // The raw string needs no escapes for its quotes and ends at the first `)json"`, so that
  // sequence must not occur inside. Keys must differ across groups, because they all land in one
  // set: the first group uses bare numbers, the others put their id in front, so "01" and
  // "kitty-avatars-3:01" are two keys. With 50 + 50 + 50 + 60 entries the set holds 210 keys. The
  // prefix is part of the key text and is not built from "id", so "kawaii-avatars-3:01" is
  // refused, and changing an "id" changes no key. File names may repeat between groups, as
  // "02-avatar-2.png" does.
  return R"json({
  "groups": [
    {
      "id": "kawaii-avatars-3",
      "avatars": [
        {
          "key": "01",
          "file": "01-athlete-435032.png"
        },
        {
          "key": "02",
          "file": "02-avatar-2.png"
        },
        {
          "key": "03",
          "file": "03-avatar-3.png"
        },
        {
          "key": "04",
          "file": "04-avatar-4.png"
        },
        {
          "key": "05",
          "file": "05-avatar-5.png"
        },
        {
          "key": "06",
          "file": "06-avatar-6.png"
        },
        {
          "key": "07",
          "file": "07-avatar-7.png"
        },
        {
          "key": "08",
          "file": "08-avatar-8.png"
        },
        {
          "key": "09",
          "file": "09-avatar-9.png"
        },
        {
          "key": "10",
          "file": "10-avatar-10.png"
        },
        {
          "key": "11",
          "file": "11-avatar-11.png"
        },
        {
          "key": "12",
          "file": "12-avatar-12.png"
        },
        {
          "key": "13",
          "file": "13-avatar-13.png"
        },
        {
          "key": "14",
          "file": "14-avatar-14.png"
        },
        {
          "key": "15",
          "file": "15-avatar-15.png"
        },
        {
          "key": "16",
          "file": "16-avatar-16.png"
        },
        {
          "key": "17",
          "file": "17-avatar-17.png"
        },
        {
          "key": "18",
          "file": "18-avatar-18.png"
        },
        {
          "key": "19",
          "file": "19-avatar-19.png"
        },
        {
          "key": "20",
          "file": "20-avatar-20.png"
        },
        {
          "key": "21",
          "file": "21-avatar-21.png"
        },
        {
          "key": "22",
          "file": "22-avatar-22.png"
        },
        {
          "key": "23",
          "file": "23-avatar-23.png"
        },
        {
          "key": "24",
          "file": "24-avatar-24.png"
        },
        {
          "key": "25",
          "file": "25-avatar-25.png"
        },
        {
          "key": "26",
          "file": "26-avatar-26.png"
        },
        {
          "key": "27",
          "file": "27-avatar-27.png"
        },
        {
          "key": "28",
          "file": "28-avatar-28.png"
        },
        {
          "key": "29",
          "file": "29-avatar-29.png"
        },
        {
          "key": "30",
          "file": "30-avatar-30.png"
        },
        {
          "key": "31",
          "file": "31-avatar-31.png"
        },
        {
          "key": "32",
          "file": "32-avatar-32.png"
        },
        {
          "key": "33",
          "file": "33-avatar-33.png"
        },
        {
          "key": "34",
          "file": "34-avatar-34.png"
        },
        {
          "key": "35",
          "file": "35-avatar-35.png"
        },
        {
          "key": "36",
          "file": "36-avatar-36.png"
        },
        {
          "key": "37",
          "file": "37-avatar-37.png"
        },
        {
          "key": "38",
          "file": "38-avatar-38.png"
        },
        {
          "key": "39",
          "file": "39-avatar-39.png"
        },
        {
          "key": "40",
          "file": "40-avatar-40.png"
        },
        {
          "key": "41",
          "file": "41-avatar-41.png"
        },
        {
          "key": "42",
          "file": "42-avatar-42.png"
        },
        {
          "key": "43",
          "file": "43-avatar-43.png"
        },
        {
          "key": "44",
          "file": "44-avatar-44.png"
        },
        {
          "key": "45",
          "file": "45-avatar-45.png"
        },
        {
          "key": "46",
          "file": "46-avatar-46.png"
        },
        {
          "key": "47",
          "file": "47-avatar-47.png"
        },
        {
          "key": "48",
          "file": "48-avatar-48.png"
        },
        {
          "key": "49",
          "file": "49-avatar-49.png"
        },
        {
          "key": "50",
          "file": "50-boy-435022.png"
        }
      ]
    },
    {
      "id": "kids-costumes-6",
      "avatars": [
        {
          "key": "kids-costumes-6:01",
          "file": "01-dinosaur-4681691.png"
        },
        {
          "key": "kids-costumes-6:02",
          "file": "02-avatar-2.png"
        },
        {
          "key": "kids-costumes-6:03",
          "file": "03-avatar-3.png"
        },
        {
          "key": "kids-costumes-6:04",
          "file": "04-avatar-4.png"
        },
        {
          "key": "kids-costumes-6:05",
          "file": "05-avatar-5.png"
        },
        {
          "key": "kids-costumes-6:06",
          "file": "06-avatar-6.png"
        },
        {
          "key": "kids-costumes-6:07",
          "file": "07-avatar-7.png"
        },
        {
          "key": "kids-costumes-6:08",
          "file": "08-avatar-8.png"
        },
        {
          "key": "kids-costumes-6:09",
          "file": "09-avatar-9.png"
        },
        {
          "key": "kids-costumes-6:10",
          "file": "10-avatar-10.png"
        },
        {
          "key": "kids-costumes-6:11",
          "file": "11-avatar-11.png"
        },
        {
          "key": "kids-costumes-6:12",
          "file": "12-avatar-12.png"
        },
        {
          "key": "kids-costumes-6:13",
          "file": "13-avatar-13.png"
        },
        {
          "key": "kids-costumes-6:14",
          "file": "14-avatar-14.png"
        },
        {
          "key": "kids-costumes-6:15",
          "file": "15-avatar-15.png"
        },
        {
          "key": "kids-costumes-6:16",
          "file": "16-avatar-16.png"
        },
        {
          "key": "kids-costumes-6:17",
          "file": "17-avatar-17.png"
        },
        {
          "key": "kids-costumes-6:18",
          "file": "18-avatar-18.png"
        },
        {
          "key": "kids-costumes-6:19",
          "file": "19-avatar-19.png"
        },
        {
          "key": "kids-costumes-6:20",
          "file": "20-avatar-20.png"
        },
        {
          "key": "kids-costumes-6:21",
          "file": "21-avatar-21.png"
        },
        {
          "key": "kids-costumes-6:22",
          "file": "22-avatar-22.png"
        },
        {
          "key": "kids-costumes-6:23",
          "file": "23-avatar-23.png"
        },
        {
          "key": "kids-costumes-6:24",
          "file": "24-avatar-24.png"
        },
        {
          "key": "kids-costumes-6:25",
          "file": "25-avatar-25.png"
        },
        {
          "key": "kids-costumes-6:26",
          "file": "26-avatar-26.png"
        },
        {
          "key": "kids-costumes-6:27",
          "file": "27-avatar-27.png"
        },
        {
          "key": "kids-costumes-6:28",
          "file": "28-avatar-28.png"
        },
        {
          "key": "kids-costumes-6:29",
          "file": "29-avatar-29.png"
        },
        {
          "key": "kids-costumes-6:30",
          "file": "30-avatar-30.png"
        },
        {
          "key": "kids-costumes-6:31",
          "file": "31-avatar-31.png"
        },
        {
          "key": "kids-costumes-6:32",
          "file": "32-avatar-32.png"
        },
        {
          "key": "kids-costumes-6:33",
          "file": "33-avatar-33.png"
        },
        {
          "key": "kids-costumes-6:34",
          "file": "34-avatar-34.png"
        },
        {
          "key": "kids-costumes-6:35",
          "file": "35-avatar-35.png"
        },
        {
          "key": "kids-costumes-6:36",
          "file": "36-avatar-36.png"
        },
        {
          "key": "kids-costumes-6:37",
          "file": "37-avatar-37.png"
        },
        {
          "key": "kids-costumes-6:38",
          "file": "38-avatar-38.png"
        },
        {
          "key": "kids-costumes-6:39",
          "file": "39-avatar-39.png"
        },
        {
          "key": "kids-costumes-6:40",
          "file": "40-avatar-40.png"
        },
        {
          "key": "kids-costumes-6:41",
          "file": "41-avatar-41.png"
        },
        {
          "key": "kids-costumes-6:42",
          "file": "42-avatar-42.png"
        },
        {
          "key": "kids-costumes-6:43",
          "file": "43-avatar-43.png"
        },
        {
          "key": "kids-costumes-6:44",
          "file": "44-avatar-44.png"
        },
        {
          "key": "kids-costumes-6:45",
          "file": "45-avatar-45.png"
        },
        {
          "key": "kids-costumes-6:46",
          "file": "46-avatar-46.png"
        },
        {
          "key": "kids-costumes-6:47",
          "file": "47-avatar-47.png"
        },
        {
          "key": "kids-costumes-6:48",
          "file": "48-avatar-48.png"
        },
        {
          "key": "kids-costumes-6:49",
          "file": "49-avatar-49.png"
        },
        {
          "key": "kids-costumes-6:50",
          "file": "50-viking-4681655.png"
        }
      ]
    },
    {
      "id": "kitty-avatars-3",
      "avatars": [
        {
          "key": "kitty-avatars-3:01",
          "file": "01-kitty-763775.png"
        },
        {
          "key": "kitty-avatars-3:02",
          "file": "02-avatar-2.png"
        },
        {
          "key": "kitty-avatars-3:03",
          "file": "03-avatar-3.png"
        },
        {
          "key": "kitty-avatars-3:04",
          "file": "04-avatar-4.png"
        },
        {
          "key": "kitty-avatars-3:05",
          "file": "05-avatar-5.png"
        },
        {
          "key": "kitty-avatars-3:06",
          "file": "06-avatar-6.png"
        },
        {
          "key": "kitty-avatars-3:07",
          "file": "07-avatar-7.png"
        },
        {
          "key": "kitty-avatars-3:08",
          "file": "08-avatar-8.png"
        },
        {
          "key": "kitty-avatars-3:09",
          "file": "09-avatar-9.png"
        },
        {
          "key": "kitty-avatars-3:10",
          "file": "10-avatar-10.png"
        },
        {
          "key": "kitty-avatars-3:11",
          "file": "11-avatar-11.png"
        },
        {
          "key": "kitty-avatars-3:12",
          "file": "12-avatar-12.png"
        },
        {
          "key": "kitty-avatars-3:13",
          "file": "13-avatar-13.png"
        },
        {
          "key": "kitty-avatars-3:14",
          "file": "14-avatar-14.png"
        },
        {
          "key": "kitty-avatars-3:15",
          "file": "15-avatar-15.png"
        },
        {
          "key": "kitty-avatars-3:16",
          "file": "16-avatar-16.png"
        },
        {
          "key": "kitty-avatars-3:17",
          "file": "17-avatar-17.png"
        },
        {
          "key": "kitty-avatars-3:18",
          "file": "18-avatar-18.png"
        },
        {
          "key": "kitty-avatars-3:19",
          "file": "19-avatar-19.png"
        },
        {
          "key": "kitty-avatars-3:20",
          "file": "20-avatar-20.png"
        },
        {
          "key": "kitty-avatars-3:21",
          "file": "21-avatar-21.png"
        },
        {
          "key": "kitty-avatars-3:22",
          "file": "22-avatar-22.png"
        },
        {
          "key": "kitty-avatars-3:23",
          "file": "23-avatar-23.png"
        },
        {
          "key": "kitty-avatars-3:24",
          "file": "24-avatar-24.png"
        },
        {
          "key": "kitty-avatars-3:25",
          "file": "25-avatar-25.png"
        },
        {
          "key": "kitty-avatars-3:26",
          "file": "26-avatar-26.png"
        },
        {
          "key": "kitty-avatars-3:27",
          "file": "27-avatar-27.png"
        },
        {
          "key": "kitty-avatars-3:28",
          "file": "28-avatar-28.png"
        },
        {
          "key": "kitty-avatars-3:29",
          "file": "29-avatar-29.png"
        },
        {
          "key": "kitty-avatars-3:30",
          "file": "30-avatar-30.png"
        },
        {
          "key": "kitty-avatars-3:31",
          "file": "31-avatar-31.png"
        },
        {
          "key": "kitty-avatars-3:32",
          "file": "32-avatar-32.png"
        },
        {
          "key": "kitty-avatars-3:33",
          "file": "33-avatar-33.png"
        },
        {
          "key": "kitty-avatars-3:34",
          "file": "34-avatar-34.png"
        },
        {
          "key": "kitty-avatars-3:35",
          "file": "35-avatar-35.png"
        },
        {
          "key": "kitty-avatars-3:36",
          "file": "36-avatar-36.png"
        },
        {
          "key": "kitty-avatars-3:37",
          "file": "37-avatar-37.png"
        },
        {
          "key": "kitty-avatars-3:38",
          "file": "38-avatar-38.png"
        },
        {
          "key": "kitty-avatars-3:39",
          "file": "39-avatar-39.png"
        },
        {
          "key": "kitty-avatars-3:40",
          "file": "40-avatar-40.png"
        },
        {
          "key": "kitty-avatars-3:41",
          "file": "41-avatar-41.png"
        },
        {
          "key": "kitty-avatars-3:42",
          "file": "42-avatar-42.png"
        },
        {
          "key": "kitty-avatars-3:43",
          "file": "43-avatar-43.png"
        },
        {
          "key": "kitty-avatars-3:44",
          "file": "44-avatar-44.png"
        },
        {
          "key": "kitty-avatars-3:45",
          "file": "45-avatar-45.png"
        },
        {
          "key": "kitty-avatars-3:46",
          "file": "46-avatar-46.png"
        },
        {
          "key": "kitty-avatars-3:47",
          "file": "47-avatar-47.png"
        },
        {
          "key": "kitty-avatars-3:48",
          "file": "48-avatar-48.png"
        },
        {
          "key": "kitty-avatars-3:49",
          "file": "49-avatar-49.png"
        },
        {
          "key": "kitty-avatars-3:50",
          "file": "50-kitty-763745.png"
        }
      ]
    },
    {
      "id": "pokemon",
      "avatars": [
        {
          "key": "pokemon:01",
          "file": "01-avatar-1752681.png"
        },
        {
          "key": "pokemon:02",
          "file": "02-avatar-2.png"
        },
        {
          "key": "pokemon:03",
          "file": "03-avatar-3.png"
        },
        {
          "key": "pokemon:04",
          "file": "04-avatar-4.png"
        },
        {
          "key": "pokemon:05",
          "file": "05-avatar-5.png"
        },
        {
          "key": "pokemon:06",
          "file": "06-avatar-6.png"
        },
        {
          "key": "pokemon:07",
          "file": "07-avatar-7.png"
        },
        {
          "key": "pokemon:08",
          "file": "08-avatar-8.png"
        },
        {
          "key": "pokemon:09",
          "file": "09-avatar-9.png"
        },
        {
          "key": "pokemon:10",
          "file": "10-avatar-10.png"
        },
        {
          "key": "pokemon:11",
          "file": "11-avatar-11.png"
        },
        {
          "key": "pokemon:12",
          "file": "12-avatar-12.png"
        },
        {
          "key": "pokemon:13",
          "file": "13-avatar-13.png"
        },
        {
          "key": "pokemon:14",
          "file": "14-avatar-14.png"
        },
        {
          "key": "pokemon:15",
          "file": "15-avatar-15.png"
        },
        {
          "key": "pokemon:16",
          "file": "16-avatar-16.png"
        },
        {
          "key": "pokemon:17",
          "file": "17-avatar-17.png"
        },
        {
          "key": "pokemon:18",
          "file": "18-avatar-18.png"
        },
        {
          "key": "pokemon:19",
          "file": "19-avatar-19.png"
        },
        {
          "key": "pokemon:20",
          "file": "20-avatar-20.png"
        },
        {
          "key": "pokemon:21",
          "file": "21-avatar-21.png"
        },
        {
          "key": "pokemon:22",
          "file": "22-avatar-22.png"
        },
        {
          "key": "pokemon:23",
          "file": "23-avatar-23.png"
        },
        {
          "key": "pokemon:24",
          "file": "24-avatar-24.png"
        },
        {
          "key": "pokemon:25",
          "file": "25-avatar-25.png"
        },
        {
          "key": "pokemon:26",
          "file": "26-avatar-26.png"
        },
        {
          "key": "pokemon:27",
          "file": "27-avatar-27.png"
        },
        {
          "key": "pokemon:28",
          "file": "28-avatar-28.png"
        },
        {
          "key": "pokemon:29",
          "file": "29-avatar-29.png"
        },
        {
          "key": "pokemon:30",
          "file": "30-avatar-30.png"
        },
        {
          "key": "pokemon:31",
          "file": "31-avatar-31.png"
        },
        {
          "key": "pokemon:32",
          "file": "32-avatar-32.png"
        },
        {
          "key": "pokemon:33",
          "file": "33-avatar-33.png"
        },
        {
          "key": "pokemon:34",
          "file": "34-avatar-34.png"
        },
        {
          "key": "pokemon:35",
          "file": "35-avatar-35.png"
        },
        {
          "key": "pokemon:36",
          "file": "36-avatar-36.png"
        },
        {
          "key": "pokemon:37",
          "file": "37-avatar-37.png"
        },
        {
          "key": "pokemon:38",
          "file": "38-avatar-38.png"
        },
        {
          "key": "pokemon:39",
          "file": "39-avatar-39.png"
        },
        {
          "key": "pokemon:40",
          "file": "40-avatar-40.png"
        },
        {
          "key": "pokemon:41",
          "file": "41-avatar-41.png"
        },
        {
          "key": "pokemon:42",
          "file": "42-avatar-42.png"
        },
        {
          "key": "pokemon:43",
          "file": "43-avatar-43.png"
        },
        {
          "key": "pokemon:44",
          "file": "44-avatar-44.png"
        },
        {
          "key": "pokemon:45",
          "file": "45-avatar-45.png"
        },
        {
          "key": "pokemon:46",
          "file": "46-avatar-46.png"
        },
        {
          "key": "pokemon:47",
          "file": "47-avatar-47.png"
        },
        {
          "key": "pokemon:48",
          "file": "48-avatar-48.png"
        },
        {
          "key": "pokemon:49",
          "file": "49-avatar-49.png"
        },
        {
          "key": "pokemon:50",
          "file": "50-avatar-50.png"
        },
        {
          "key": "pokemon:51",
          "file": "51-avatar-51.png"
        },
        {
          "key": "pokemon:52",
          "file": "52-avatar-52.png"
        },
        {
          "key": "pokemon:53",
          "file": "53-avatar-53.png"
        },
        {
          "key": "pokemon:54",
          "file": "54-avatar-54.png"
        },
        {
          "key": "pokemon:55",
          "file": "55-avatar-55.png"
        },
        {
          "key": "pokemon:56",
          "file": "56-avatar-56.png"
        },
        {
          "key": "pokemon:57",
          "file": "57-avatar-57.png"
        },
        {
          "key": "pokemon:58",
          "file": "58-avatar-58.png"
        },
        {
          "key": "pokemon:59",
          "file": "59-avatar-59.png"
        },
        {
          "key": "pokemon:60",
          "file": "60-avatar-1752660.png"
        }
      ]
    }
  ]
})json";
}

}  // namespace velmora::workers
