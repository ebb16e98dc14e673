if(TARGET quorvel_app)
  qv_bench(app_saves DEPS quorvel_app)
endif()
